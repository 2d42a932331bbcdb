#include "service/usbkey/sm2_envelope.h"

#include <algorithm>
#include <optional>

#include "service/der/ber_codec.h"
#include "service/sm/cert_fields.h"
#include "service/sm/random.h"
#include "service/sm/sm2.h"
#include "service/sm/sm4.h"

namespace quilmark::usbkey {

using der::BerEncoder;

namespace {

using Bytes = std::vector<uint8_t>;
using R = Result<Bytes>;

const std::vector<int> kData = {1, 2, 156, 10197, 6, 1, 4, 2, 1};
const std::vector<int> kEnvelopedData = {1, 2, 156, 10197, 6, 1, 4, 2, 3};
const std::vector<int> kSm2Signature = {1, 2, 156, 10197, 1, 301, 1};
const std::vector<int> kSm4 = {1, 2, 156, 10197, 1, 104};
const std::vector<int> kSm2WithSm3 = {1, 2, 156, 10197, 1, 501};

}  // namespace

Result<Bytes> sealForCertificate(Sm4Mode mode, std::span<const uint8_t> text,
                                 std::span<const uint8_t> recipientCertificate) {
    if (text.empty() || recipientCertificate.empty()) return R(err::kGeneral, "missing input");
    std::optional<sm::CertFields> fields = sm::LocateCertFields(recipientCertificate);
    if (!fields) return R(err::kUndecodable, "recipient certificate");
    // The decoder is positional: without the NULL parameters the "n" takes the signature's
    // header and the "B" fails.
    Bytes toBeSigned, signatureValue;
    std::vector<int> algorithm;
    int bits = 0;
    if (der::BerDecoder(recipientCertificate)
            .get("{${On}B}", {&toBeSigned, &algorithm, &signatureValue, &bits}) != 0)
        return R(err::kUndecodable, "recipient certificate");
    if (algorithm != kSm2WithSm3)
        return R(err::kRecipientNotSm2WithSm3, "recipient not signed with SM2 with SM3");
    std::optional<sm::Sm2PublicKey> key = sm::Sm2KeyOfCertificate(recipientCertificate, *fields);
    if (!key) return R(err::kUndecodable, "recipient has no SM2 key");

    sm::Sm4Key sessionKey{};
    sm::Sm4Block iv{};
    sm::RandomOctets(sessionKey);
    if (mode == Sm4Mode::kCbc) sm::RandomOctets(iv);
    Bytes content = mode == Sm4Mode::kCbc ? sm::Sm4EncryptCbc(sessionKey, iv, text)
                                          : sm::Sm4EncryptEcb(sessionKey, text);
    std::optional<Bytes> encryptedKey = sm::Sm2Encrypt(sessionKey, *key);
    std::fill(sessionKey.begin(), sessionKey.end(), 0);
    if (!encryptedKey) return R(err::kUndecodable, "recipient key is no curve point");

    const std::span<const uint8_t> issuer = fields->issuer.Content(recipientCertificate);
    const std::span<const uint8_t> serial = fields->serialNumber.Element(recipientCertificate);
    auto version = BerEncoder::create();
    auto recipients = BerEncoder::create();
    auto contentInfo = BerEncoder::create();
    auto whole = BerEncoder::create();
    if (!version || !recipients || !contentInfo || !whole) return R(err::kNoMemory, "writer");
    bool ok = version->put("i", {0}) >= 0 && recipients->put("[{i{", {0}) >= 0 &&
              recipients->put("{A}", {issuer}) >= 0 && recipients->put("A}", {serial}) >= 0 &&
              recipients->put("{On}", {kSm2Signature}) >= 0 &&
              recipients->put("o}]", {*encryptedKey}) >= 0 && contentInfo->put("{O", {kData}) >= 0;
    if (ok) {
        ok = mode == Sm4Mode::kCbc ? contentInfo->put("{Oo}", {kSm4, iv}) >= 0
                                   : contentInfo->put("{On}", {kSm4}) >= 0;
    }
    ok = ok && contentInfo->put("(", {0}) >= 0 && contentInfo->put("o", {content}) >= 0 &&
         contentInfo->put(")}") >= 0;
    ok = ok && whole->put("{O({AAA})}", {kEnvelopedData, 0, version->encoding(),
                                         recipients->encoding(), contentInfo->encoding()}) >= 0;
    if (!ok) return R(err::kEncodingFailed, "EnvelopedData");
    return whole->ToVector();
}

}  // namespace quilmark::usbkey
