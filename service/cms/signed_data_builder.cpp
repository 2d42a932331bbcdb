/*
 * Writes a one-signer SignedData around a signature that was already computed. The RSA and SM2
 * entry points choose the content-type, digest and signature object identifiers and pass them to
 * one assembler. The assembler encodes each SignedData field in its own DER writer, then nests the
 * finished encodings in the outer ContentInfo. SM2 first recodes its raw r || s as a SEQUENCE of
 * two INTEGERs. RsaDigestAlgId and the RSA builder share a single table of accepted digests.
 */
#include "service/cms/signed_data_builder.h"

#include "service/common/ascii.h"
#include "service/common/hex.h"
#include "service/common/object_identifiers.h"
#include "service/der/ber_codec.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/crypt/provider_table.h"

namespace quilmark::cms {

namespace crypt = platform::crypt;

namespace {

using der::BerEncoder;
using Bytes = std::vector<uint8_t>;

// The arcs and hash algorithm of a digest the RSA SignedData may name; null for any other.
const std::vector<int>* RsaDigestArcs(std::string_view digestOid, uint32_t* algId = nullptr) {
    struct Known {
        std::string_view oid;
        std::vector<int> arcs;
        uint32_t algId;
    };
    // The table is built once, on first use. Each entry pairs a dotted identifier with its arcs
    // for the writer and the provider's hash algorithm. Any other digest yields null, which both
    // callers turn into kUnsupportedDigest.
    static const Known known[] = {
        {oid::kSha1, oid::OidArcs(oid::kSha1), crypt::kCalgSha1},
        {oid::kMd5, oid::OidArcs(oid::kMd5), crypt::kCalgMd5},
        {oid::kSha256, oid::OidArcs(oid::kSha256), crypt::kCalgSha256},
    };
    for (const auto& entry : known) {
        if (entry.oid == digestOid) {
            if (algId) *algId = entry.algId;
            return &entry.arcs;
        }
    }
    return nullptr;
}

// The serial number's content octets as lower-case hexadecimal, most significant first.
std::string SerialHex(const crypt::Certificate& cert) {
    std::string text;
    for (char c : crypt::SerialText(cert.x509())) {
        // Spaces are dropped and letters lowered, so only hex digits reach the INTEGER written in
        // issuerAndSerialNumber.
        if (c != ' ') text.push_back(AsciiLower(c));
    }
    return text;
}

// The hexadecimal digits of a non-negative INTEGER of 32 octets in its shortest DER form:
// leading zero octets dropped (DER allows none; strict readers refuse them) and a zero octet
// put in front of a first octet of 0x80 or above.
std::string UnsignedIntegerHex(std::span<const uint8_t> value) {
    size_t first = 0;
    while (first + 1 < value.size() && value[first] == 0) ++first;
    std::string digits = HexEncode(value.subspan(first), HexCase::kLower);
    if (value[first] >= 0x80) digits.insert(0, "00");
    return digits;
}

// Assembles a SignedData of one signer from its parts.
Result<Bytes> BuildSignedData(const std::vector<int>& signedDataOid,
                              const std::vector<int>& dataOid, const std::vector<int>& digestArcs,
                              const std::vector<int>& signatureArcs, bool detached,
                              std::span<const uint8_t> text, const crypt::Certificate& cert,
                              std::span<const uint8_t> encryptedDigest) {
    // Each SignedData field has its own writer, so the final outer put can lay their encodings out
    // in order.
    auto version = BerEncoder::create();
    auto digestAlgorithms = BerEncoder::create();
    auto contentInfo = BerEncoder::create();
    auto certificates = BerEncoder::create();
    auto signerInfos = BerEncoder::create();
    auto contentInfoOuter = BerEncoder::create();
    if (!version || !digestAlgorithms || !contentInfo || !certificates || !signerInfos ||
        !contentInfoOuter) {
        return {err::kNoMemory, "no memory for the DER writer"};
    }
    std::vector<uint8_t> issuer = cert.IssuerDer();
    std::string serial = SerialHex(cert);
    // The SignerInfo takes five puts: the first opens its SET and SEQUENCE and writes version 1,
    // and the last writes the signature and closes both. Version 1 goes with the
    // issuerAndSerialNumber form used here. A detached package's content info holds only the data
    // type; an attached one wraps the text in [0]. The outer writer must end with nothing open.
    bool ok = version->put("i", {1}) >= 0 && digestAlgorithms->put("[{On}]", {digestArcs}) >= 0 &&
              (detached ? contentInfo->put("{O}", {dataOid})
                        : contentInfo->put("{O(o)}", {dataOid, 0, text})) >= 0 &&
              certificates->put("(A)", {0, cert.der()}) >= 0 && signerInfos->put("[{i", {1}) >= 0 &&
              signerInfos->put("{AI}", {issuer, serial}) >= 0 &&
              signerInfos->put("{On}", {digestArcs}) >= 0 &&
              signerInfos->put("{On}", {signatureArcs}) >= 0 &&
              signerInfos->put("o}]", {encryptedDigest}) >= 0 &&
              contentInfoOuter->put("{O({AAAAA})}",
                                    {signedDataOid, 0, version->encoding(),
                                     digestAlgorithms->encoding(), contentInfo->encoding(),
                                     certificates->encoding(), signerInfos->encoding()}) >= 0 &&
              contentInfoOuter->OpenCount() == 0;
    // Any failed put, or an outer writer left with something open, gives this single error.
    if (!ok) return {err::kEncodingFailed, "the SignedData cannot be encoded"};
    return contentInfoOuter->ToVector();
}

Failure<ErrorCode> UnsupportedDigest(std::string_view digestOid) {
    return {err::kUnsupportedDigest, "digest " + std::string(digestOid) + " not supported"};
}

}  // namespace

Result<uint32_t> RsaDigestAlgId(std::string_view digestOid) {
    uint32_t algId = 0;
    if (!RsaDigestArcs(digestOid, &algId)) return UnsupportedDigest(digestOid);
    return algId;
}

Result<Bytes> BuildRsaSignedData(std::string_view digestOid, bool detached,
                                 std::span<const uint8_t> text, const crypt::Certificate& cert,
                                 std::span<const uint8_t> signature) {
    // The arcs are computed once and reused on every call.
    static const std::vector<int> kSignedData = oid::OidArcs(oid::kSignedData);
    static const std::vector<int> kData = oid::OidArcs(oid::kData);
    static const std::vector<int> kRsaEncryption = oid::OidArcs(oid::kRsaEncryption);
    const std::vector<int>* digestArcs = RsaDigestArcs(digestOid);
    if (!digestArcs) return UnsupportedDigest(digestOid);
    return BuildSignedData(kSignedData, kData, *digestArcs, kRsaEncryption, detached, text, cert,
                           signature);
}

Result<Bytes> BuildSm2SignedData(bool detached, std::span<const uint8_t> text,
                                 const crypt::Certificate& cert,
                                 std::span<const uint8_t> signature) {
    static const std::vector<int> kSignedData = oid::OidArcs(oid::kSm2SignedData);
    static const std::vector<int> kData = oid::OidArcs(oid::kSm2Data);
    static const std::vector<int> kSm3 = oid::OidArcs(oid::kSm3);
    static const std::vector<int> kSm2Signature = oid::OidArcs(oid::kSm2Signature);
    // An SM2 signature must be exactly 64 octets of raw r || s, 32 each; any other length is
    // refused before anything is encoded.
    if (signature.size() != 64) {
        return {err::kEncodingFailed,
                "SM2 signature of " + std::to_string(signature.size()) + " octets"};
    }
    auto rs = BerEncoder::create();
    if (!rs) return {err::kNoMemory, "no memory for the DER writer"};
    // Each half becomes a minimal non-negative INTEGER, so a half whose top bit is set gains a
    // leading 00.
    std::string r = UnsignedIntegerHex(signature.first(32));
    std::string s = UnsignedIntegerHex(signature.last(32));
    if (rs->put("{II}", {r, s}) < 0) {
        return {err::kEncodingFailed, "the SM2 signature cannot be encoded"};
    }
    // SM2 always uses SM3 as the digest, with the GM/T SignedData and data content types.
    return BuildSignedData(kSignedData, kData, kSm3, kSm2Signature, detached, text, cert,
                           rs->encoding());
}

}  // namespace quilmark::cms
