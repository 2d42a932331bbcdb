#include "service/certstore/envelope.h"

#include "service/certlist/cert_list.h"
#include "service/certstore/pkcs7_signing.h"
#include "service/cms/cert_chain_check.h"
#include "service/cms/pkcs7_verification.h"
#include "service/cms/signed_data_builder.h"
#include "service/common/base64.h"
#include "service/common/object_identifiers.h"
#include "service/der/der_reader.h"
#include "service/operation/key_activity.h"
#include "service/platform/code_page.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/crypt_error_code.h"
#include "service/platform/crypt/crypt_message.h"

namespace quilmark::certstore {

namespace crypt = platform::crypt;

namespace {

using Bytes = std::vector<uint8_t>;

// The decryption failures as the service reports them: no recipient key -20015, the others as
// for every message function, anything else -20023.
Failure<ErrorCode> DecryptFailure(const Failure<crypt::CryptError>& cause) {
    if (cause.code == crypt::CryptError::kNoDecryptionCertificate) {
        return crypt::AsServiceFailure(err::kNoKeyProperty, "decrypt", cause);
    }
    return crypt::MapCryptFailure("decrypt", cause, err::kHashMessageFailed);
}

Result<crypt::DecryptedMessage> Decrypt(std::string_view base64Envelope) {
    auto envelope = Base64Decode(base64Envelope);
    if (!envelope.ok()) return envelope.failure();
    auto store = crypt::CertStore::Open("MY");
    if (!store.ok())
        return crypt::AsServiceFailure(err::kStoreNotOpened, "store MY", store.failure());
    auto opened = crypt::DecryptMessage(*envelope, *store);
    if (!opened.ok()) return DecryptFailure(opened.failure());
    return std::move(opened).value();
}

// Whether the octets are a ContentInfo of the GM/T SignedData type.
bool IsSm2SignedData(std::span<const uint8_t> package) {
    static const std::vector<int> kSm2SignedData = oid::OidArcs(oid::kSm2SignedData);
    der::DerReader contentInfo;
    std::vector<int> type;
    return der::DerReader(package).GetAsn1(der::kSequence, contentInfo) &&
           contentInfo.GetOid(type) && type == kSm2SignedData;
}

}  // namespace

Result<std::string> EncryptForCertificate(const crypt::Certificate& recipient,
                                          std::string_view cipherOid,
                                          std::span<const uint8_t> content) {
    auto envelope = crypt::EncryptMessage(recipient, cipherOid, content);
    if (!envelope.ok())
        return crypt::MapCryptFailure("encrypt", envelope.failure(), err::kEncryptFailed);
    return Base64Encode(*envelope);
}

Result<OpenedEnvelope> DecryptWithPersonalStore(std::string_view base64Envelope) {
    auto opened = Decrypt(base64Envelope);
    if (!opened.ok()) return opened.failure();
    auto recipient = cms::ReadCertSubjectInfo(opened->recipient);
    if (!recipient.ok()) return recipient.failure();
    operation::NoteKeyUse(recipient->subject, recipient->certSN);
    return OpenedEnvelope{std::move(opened->content), std::move(recipient).value()};
}

Result<OpenedSignedEnvelope> DecryptAndVerify(std::string_view base64Envelope) {
    auto opened = Decrypt(base64Envelope);
    if (!opened.ok()) return opened.failure();
    auto recipient = cms::ReadCertSubjectInfo(opened->recipient);
    if (!recipient.ok()) return recipient.failure();
    operation::NoteKeyUse(recipient->subject, recipient->certSN);

    if (IsSm2SignedData(opened->content)) {
        // The message functions know no SM2; the service checks its own SM2 SignedData.
        auto verified = cms::VerifySignedDataOctets(opened->content, std::nullopt, "");
        if (!verified.ok()) return verified.failure();
        return OpenedSignedEnvelope{verified->content.value_or(Bytes()),
                                    std::move(verified->signer), std::move(recipient).value()};
    }
    auto verified = crypt::VerifyAttachedMessage(opened->content);
    if (!verified.ok()) {
        return crypt::MapCryptFailure("verify", verified.failure(), err::kHashMessageFailed);
    }
    if (Status chain = cms::CheckCertChain(verified->signer, verified->certificates); !chain.ok()) {
        return chain.failure();
    }
    auto signer = cms::ReadCertSubjectInfo(verified->signer);
    if (!signer.ok()) return signer.failure();
    return OpenedSignedEnvelope{std::move(verified->content), std::move(signer).value(),
                                std::move(recipient).value()};
}

std::string RecipientSubjectUtf8(const cms::CertSubjectInfo& recipient) {
    return platform::WideToUtf8(recipient.subjectWide).value_or({});
}

Status CheckEnvelopeCertificate(int32_t index, const crypt::Certificate& cert) {
    if (index < 0) return {err::kBadIndex, "list position below 0"};
    switch (crypt::CertKeyType(cert.x509())) {
        case crypt::KeyType::kUndecodable:
            return {err::kKeyTypeUnreadable, "the key type cannot be read"};
        case crypt::KeyType::kSm2:
            return Ok();
        case crypt::KeyType::kRsa:
            break;
    }
    if (!cert.keyProvInfo()) return {err::kNoKeyProperty, "no key-provider information"};
    std::u16string store =
        certlist::CertStoreList::Instance().GetListText(index, certlist::kCertStore);
    if (store.empty()) return {err::kNoStoreText, "the listed entry has no store"};
    if (store != u"MY") return {err::kBadIndex, "not listed from MY"};
    return Ok();
}

Result<Bytes> SignForEnvelope(const crypt::Certificate& signer, std::string_view digestOid,
                              std::span<const uint8_t> text) {
    switch (crypt::CertKeyType(signer.x509())) {
        case crypt::KeyType::kUndecodable:
            return {err::kKeyTypeUnreadable, "the key type of the signer cannot be read"};
        case crypt::KeyType::kRsa: {
            auto signature = SignRsaWithKeyProvider(signer, digestOid, text);
            if (!signature.ok()) return {err::kBadSignature, signature.detail()};
            return cms::BuildRsaSignedData(digestOid, false, text, signer, *signature);
        }
        case crypt::KeyType::kSm2: {
            auto signature = SignSm2WithKeyProvider(signer, text);
            if (!signature.ok()) return signature.failure();
            return cms::BuildSm2SignedData(false, text, signer, *signature);
        }
    }
    return {err::kKeyTypeUnreadable, "unknown key type"};
}

}  // namespace quilmark::certstore
