/*
 * Builds and opens DER-encoded CMS messages with OpenSSL: signing, attached and detached
 * verification, hashing, enveloping for one recipient, and opening envelopes with a store's key.
 * DecodeMessage decodes a ContentInfo and checks its content type. Classify turns the reasons
 * OpenSSL queued into a CryptError and empties the queue, so later calls start clean. Private keys
 * come from LoadCertificatePrivateKey and digests from FetchDigest. DES and RC2 need OpenSSL's
 * legacy provider, which LoadLegacyCiphers loads once, when a fetch or an envelope needs it.
 */
#include "service/platform/crypt/crypt_message.h"

#include <openssl/err.h>
#include <openssl/provider.h>

#include "service/common/object_identifiers.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/crypt_provider.h"
#include "service/platform/crypt/provider_table.h"

namespace quilmark::platform::crypt {

namespace {

struct CipherEntry {
    std::string_view oid;
    std::string_view name;  // OpenSSL's name
    std::string_view shortName;
};

constexpr CipherEntry kCiphers[] = {
    {oid::kDesEde3Cbc, "DES-EDE3-CBC", "3DES"},
    {oid::kDesCbc, "DES-CBC", "DES"},
    {oid::kRc2Cbc, "RC2-CBC", "RC2"},
    {oid::kAes128Cbc, "AES-128-CBC", "AES-128-CBC"},
    {oid::kAes192Cbc, "AES-192-CBC", "AES-192-CBC"},
    {oid::kAes256Cbc, "AES-256-CBC", "AES-256-CBC"},
};

// Gives MemoryBio a non-null pointer for empty content; the length passed stays 0, so nothing is
// read from it.
const uint8_t kNoOctets[1] = {0};

// DES and RC2 live in OpenSSL's legacy provider. Once any provider is loaded by hand the
// default one is no longer loaded on its own, so both are loaded, once, and stay for the life of
// the process; the holder gives them back at exit, before OpenSSL cleans up.
class LegacyCiphers {
  public:
    // A provider that fails to load leaves its pointer null, and the destructor unloads only what
    // was loaded.
    LegacyCiphers()
        : default_(OSSL_PROVIDER_load(nullptr, "default")),
          legacy_(OSSL_PROVIDER_load(nullptr, "legacy")) {}
    ~LegacyCiphers() {
        if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
        if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
    }
    LegacyCiphers(const LegacyCiphers&) = delete;
    LegacyCiphers& operator=(const LegacyCiphers&) = delete;

  private:
    OSSL_PROVIDER* default_;
    OSSL_PROVIDER* legacy_;
};

// The function-local static is built on the first call only, and C++ makes that happen once even
// with concurrent callers.
void LoadLegacyCiphers() {
    static LegacyCiphers loaded;
}

BioPtr MemoryBio(std::span<const uint8_t> data) {
    return BioPtr(
        BIO_new_mem_buf(data.empty() ? kNoOctets : data.data(), static_cast<int>(data.size())));
}

Bytes BioContents(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    if (size <= 0 || data == nullptr) return {};
    return Bytes(data, data + size);
}

// The condition behind the OpenSSL errors queued by a failed call; empties the queue.
CryptError Classify(CryptError fallback) {
    // The first CMS-library error with a reason listed below decides. Later errors, and errors of
    // other libraries, are still taken off the queue but ignored, and fallback is returned when
    // none decides.
    CryptError found = fallback;
    bool decided = false;
    while (unsigned long error = ERR_get_error()) {
        if (decided || ERR_GET_LIB(error) != ERR_LIB_CMS) continue;
        switch (ERR_GET_REASON(error)) {
            case CMS_R_VERIFICATION_FAILURE:
            case CMS_R_CONTENT_VERIFY_ERROR:
                found = CryptError::kBadSignature, decided = true;
                break;
            case CMS_R_SIGNER_CERTIFICATE_NOT_FOUND:
                found = CryptError::kNoSignerCertificate, decided = true;
                break;
            case CMS_R_UNKNOWN_CIPHER:
            case CMS_R_UNKNOWN_DIGEST_ALGORITHM:
            case CMS_R_UNSUPPORTED_CONTENT_ENCRYPTION_ALGORITHM:
            case CMS_R_UNSUPPORTED_SIGNATURE_ALGORITHM:
            case CMS_R_UNSUPPORTED_KEY_ENCRYPTION_ALGORITHM:
                found = CryptError::kBadAlgorithm, decided = true;
                break;
            default:
                break;
        }
    }
    return found;
}

Result<CmsPtr> DecodeMessage(std::span<const uint8_t> der, int expectedType) {
    const unsigned char* p = der.data();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    // Bytes that are not a ContentInfo give kUndecodable, with their errors dropped; a well-formed
    // ContentInfo of another type, e.g. an EnvelopedData given as a SignedData, gives kOther.
    if (!cms) {
        ERR_clear_error();
        return CryptError::kUndecodable;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != expectedType) return CryptError::kOther;
    return cms;
}

Result<VerifiedMessage> Verify(std::span<const uint8_t> message,
                               const std::span<const uint8_t>* detached) {
    auto cms = DecodeMessage(message, NID_pkcs7_signed);
    if (!cms.ok()) return cms.failure();
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms->get());
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) == 0) {
        return CryptError::kNoSignerCertificate;
    }
    bool carriesContent =
        CMS_get0_content(cms->get()) != nullptr && *CMS_get0_content(cms->get()) != nullptr;
    // Attached verification needs carried content, and detached verification must find none;
    // either mismatch is kOther before any cryptography is done.
    if (detached == nullptr && !carriesContent) return CryptError::kOther;
    if (detached != nullptr && carriesContent) return CryptError::kOther;
    // Matches the signers against the certificates the message carries, so that
    // CMS_SignerInfo_get0_algs can hand back the first signer's certificate. Whatever this queues
    // is dropped; a missing certificate shows up as a null signerCert.
    CMS_set1_signers_certs(cms->get(), nullptr, 0);
    ERR_clear_error();
    CMS_SignerInfo* first = sk_CMS_SignerInfo_value(signers, 0);
    X509* signerCert = nullptr;
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(first, nullptr, &signerCert, &digest, nullptr);
    if (signerCert == nullptr) return CryptError::kNoSignerCertificate;
    if (digest == nullptr) return CryptError::kUndecodable;
    // The fetched digest is not used afterwards. It only shows early whether the digest is
    // available, so an unknown one gives kBadAlgorithm.
    EvpMdPtr md(EVP_MD_fetch(nullptr, OBJ_nid2sn(OBJ_obj2nid(digest->algorithm)), nullptr));
    if (!md) {
        ERR_clear_error();
        return CryptError::kBadAlgorithm;
    }
    // A null BIO makes CMS_verify check the carried content. CMS_NO_SIGNER_CERT_VERIFY leaves the
    // chain to the caller, and CMS_BINARY hashes the octets untranslated.
    BioPtr content = detached != nullptr ? MemoryBio(*detached) : nullptr;
    // No output sink: the carried content is copied once, from the message, after the check.
    if (CMS_verify(cms->get(), nullptr, nullptr, content.get(), nullptr,
                   CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
        // E.g. a content digest mismatch is queued as a CMS verification reason and becomes
        // kBadSignature.
        return Classify(CryptError::kOther);
    }
    auto signer = Certificate::FromX509(signerCert);
    if (!signer.ok()) return signer.failure();
    Bytes body;
    if (detached != nullptr) {
        body.assign(detached->begin(), detached->end());
    } else if (ASN1_OCTET_STRING** carried = CMS_get0_content(cms->get());
               carried != nullptr && *carried != nullptr) {
        const unsigned char* data = ASN1_STRING_get0_data(*carried);
        body.assign(data, data + ASN1_STRING_length(*carried));
    }
    // A carried certificate that cannot be wrapped is skipped and does not fail the verification.
    // CMS_get1_certs returns a stack the caller owns, freed after copying.
    std::vector<Certificate> carried;
    if (STACK_OF(X509)* certs = CMS_get1_certs(cms->get())) {
        for (int i = 0; i < sk_X509_num(certs); ++i) {
            auto member = Certificate::FromX509(sk_X509_value(certs, i));
            if (member.ok()) carried.push_back(std::move(member).value());
        }
        sk_X509_pop_free(certs, X509_free);
    }
    return VerifiedMessage{std::move(signer).value(), std::move(body), std::move(carried)};
}

// The DER encoding of a finished message.
Result<Bytes> Encode(CMS_ContentInfo* cms) {
    auto der = ToDer(i2d_CMS_ContentInfo, cms);
    if (!der) return Classify(CryptError::kOther);
    return std::move(*der);
}

}  // namespace

// Either name is accepted, e.g. "3DES" and "DES-EDE3-CBC" both give the triple-DES identifier; an
// unknown name gives an empty view.
std::string_view CipherOidByName(std::string_view name) {
    for (const auto& cipher : kCiphers) {
        if (cipher.shortName == name || cipher.name == name) return cipher.oid;
    }
    return {};
}

Result<Bytes> SignMessage(const Certificate& signer, std::string_view digestOid,
                          std::span<const uint8_t> content, bool detached) {
    // SM3, unknown digests and non-RSA signers are refused before the private key is loaded.
    auto algId = DigestOidToAlgId(digestOid);
    if (!algId || *algId == kCalgSm3) return CryptError::kBadAlgorithm;
    if (CertKeyType(signer.x509()) != KeyType::kRsa) return CryptError::kBadAlgorithm;
    auto key = LoadCertificatePrivateKey(signer);
    if (!key.ok()) return key.failure();
    EvpMdPtr md = FetchDigest(*algId);
    // CMS_PARTIAL keeps the structure open, so the signer can be added before CMS_final hashes and
    // signs the content.
    unsigned flags = CMS_BINARY | CMS_PARTIAL | (detached ? CMS_DETACHED : 0u);
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms || !md) return Classify(CryptError::kOther);
    if (CMS_add1_signer(cms.get(), signer.x509(), key->get(), md.get(), CMS_NOATTR | CMS_BINARY) ==
        nullptr) {
        return Classify(CryptError::kOther);
    }
    BioPtr in = MemoryBio(content);
    if (!in || CMS_final(cms.get(), in.get(), nullptr, flags) != 1) {
        return Classify(CryptError::kOther);
    }
    return Encode(cms.get());
}

Result<VerifiedMessage> VerifyAttachedMessage(std::span<const uint8_t> message) {
    return Verify(message, nullptr);
}

Result<VerifiedMessage> VerifyDetachedMessage(std::span<const uint8_t> message,
                                              std::span<const uint8_t> content) {
    return Verify(message, &content);
}

// Unlike SignMessage, this accepts SM3.
Result<Bytes> HashMessage(std::string_view digestOid, std::span<const uint8_t> content) {
    auto algId = DigestOidToAlgId(digestOid);
    if (!algId) return CryptError::kBadAlgorithm;
    EvpMdPtr md = FetchDigest(*algId);
    // Room for the largest digest, cut to the real size, e.g. 32 octets for SHA-256.
    Bytes digest(static_cast<size_t>(EVP_MAX_MD_SIZE));
    unsigned size = 0;
    if (!md ||
        EVP_Digest(content.data(), content.size(), digest.data(), &size, md.get(), nullptr) != 1) {
        return CryptError::kOther;
    }
    digest.resize(size);
    return digest;
}

Result<Bytes> EncryptMessage(const Certificate& recipient, std::string_view cipherOid,
                             std::span<const uint8_t> content) {
    const CipherEntry* entry = nullptr;
    for (const auto& cipher : kCiphers) {
        if (cipher.oid == cipherOid) entry = &cipher;
    }
    if (entry == nullptr || CertKeyType(recipient.x509()) != KeyType::kRsa) {
        return CryptError::kBadAlgorithm;
    }
    EvpCipherPtr cipher(EVP_CIPHER_fetch(nullptr, std::string(entry->name).c_str(), nullptr));
    // DES and RC2 cannot be fetched until the legacy provider is loaded. So the first failure
    // drops its errors, loads the providers and tries once more.
    if (!cipher) {
        ERR_clear_error();
        LoadLegacyCiphers();
        cipher.reset(EVP_CIPHER_fetch(nullptr, std::string(entry->name).c_str(), nullptr));
        if (!cipher) return Classify(CryptError::kBadAlgorithm);
    }
    X509StackPtr recipients(sk_X509_new_null());
    if (!recipients || !sk_X509_push(recipients.get(), recipient.x509())) return CryptError::kOther;
    X509_up_ref(recipient.x509());
    BioPtr in = MemoryBio(content);
    // One call builds and finishes the EnvelopedData, with the content key wrapped for the single
    // recipient.
    CmsPtr cms(CMS_encrypt(recipients.get(), in.get(), cipher.get(), CMS_BINARY));
    if (!cms) return Classify(CryptError::kOther);
    return Encode(cms.get());
}

Result<DecryptedMessage> DecryptMessage(std::span<const uint8_t> envelope, const CertStore& store) {
    auto cms = DecodeMessage(envelope, NID_pkcs7_enveloped);
    if (!cms.ok()) return cms.failure();
    STACK_OF(CMS_RecipientInfo)* recipients = CMS_get0_RecipientInfos(cms->get());
    if (recipients == nullptr) return CryptError::kUndecodable;
    // The first recipient for which the store has a certificate with a usable key.
    std::optional<Certificate> match;
    EvpPkeyPtr key;
    auto candidates = store.Certificates();
    // Recipients are tried in message order and certificates in store order, and the search stops
    // at the first pair that matches. Only key-transport recipients count. A certificate needs
    // key-provider information and a matching recipient identifier, and one whose key will not
    // load is passed over rather than failing the call.
    for (int i = 0; !match && i < sk_CMS_RecipientInfo_num(recipients); ++i) {
        CMS_RecipientInfo* info = sk_CMS_RecipientInfo_value(recipients, i);
        if (CMS_RecipientInfo_type(info) != CMS_RECIPINFO_TRANS) continue;
        for (const auto& cert : candidates) {
            if (!cert.keyProvInfo() || CMS_RecipientInfo_ktri_cert_cmp(info, cert.x509()) != 0) {
                continue;
            }
            auto loaded = LoadCertificatePrivateKey(cert);
            if (!loaded.ok()) continue;
            match = cert;
            key = std::move(loaded).value();
            break;
        }
    }
    // Errors left by comparisons and failed key loads are dropped, so a later Classify does not
    // read them.
    ERR_clear_error();
    if (!match) return CryptError::kNoDecryptionCertificate;
    // The content cipher is known only while decrypting, so the legacy provider is loaded in case
    // it is DES or RC2.
    LoadLegacyCiphers();
    if (CMS_decrypt_set1_pkey(cms->get(), key.get(), match->x509()) != 1) {
        return Classify(CryptError::kOther);
    }
    BioPtr out(BIO_new(BIO_s_mem()));
    if (CMS_decrypt(cms->get(), nullptr, nullptr, nullptr, out.get(), CMS_BINARY) != 1) {
        return Classify(CryptError::kOther);
    }
    return DecryptedMessage{BioContents(out.get()), std::move(*match)};
}

Result<DecryptedMessage> DecryptMessage(std::span<const uint8_t> envelope) {
    auto store = CertStore::Open("MY");
    if (!store.ok()) return store.failure();
    return DecryptMessage(envelope, *store);
}

Result<DecryptedVerifiedMessage> DecryptAndVerifyMessage(std::span<const uint8_t> envelope) {
    // The envelope's content must itself be an attached SignedData. It is verified only after
    // decryption, and the content returned is the signed content inside it.
    auto opened = DecryptMessage(envelope);
    if (!opened.ok()) return opened.failure();
    auto verified = VerifyAttachedMessage(opened->content);
    if (!verified.ok()) return verified.failure();
    return DecryptedVerifiedMessage{std::move(verified->content), std::move(opened->recipient),
                                    std::move(verified->signer)};
}

}  // namespace quilmark::platform::crypt
