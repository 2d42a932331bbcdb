#include "service/usbkey/sm2_key_signing.h"

#include <algorithm>
#include <cstring>

#include "service/common/hex.h"
#include "service/der/ber_codec.h"
#include "service/sm/cert_fields.h"
#include "service/usbkey/skf_provider.h"

namespace quilmark::usbkey {

namespace {

SkfProvider& Provider() {
    return SkfProvider::Instance();
}

// Failure codes of one signing form: the provider's own code, or the raw form's fixed code.
struct FormCodes {
    bool providerCodes;
    ErrorCode digestInit, digestUpdate, digestFinal, sign;
};

FormCodes CodesOf(KeySigningForm form) {
    if (form == KeySigningForm::kRaw)
        return {false, err::kKeyDigestInitFailed, err::kKeyDigestUpdateFailed,
                err::kKeyDigestFinalFailed, err::kKeySignFailed};
    return {true, {}, {}, {}, {}};
}

ErrorCode Pick(const FormCodes& codes, ErrorCode fixed, uint32_t providerResult) {
    return codes.providerCodes ? ProviderCode(providerResult) : fixed;
}

// The key's blob for a certificate's SM2 key: coordinates right-aligned in 64-octet fields.
std::optional<ECCPUBLICKEYBLOB> BlobOfCertificate(std::span<const uint8_t> certificate) {
    auto fields = sm::LocateCertFields(certificate);
    if (!fields) return std::nullopt;
    auto key = sm::Sm2KeyOfCertificate(certificate, *fields);
    if (!key) return std::nullopt;
    ECCPUBLICKEYBLOB blob{};
    blob.BitLen = 256;
    std::memcpy(blob.XCoordinate + 32, key->x.data(), 32);
    std::memcpy(blob.YCoordinate + 32, key->y.data(), 32);
    return blob;
}

// The 32-octet digest the key computed, or a failure.
Result<std::vector<uint8_t>> KeyDigest(HANDLE hash, std::span<const uint8_t> text,
                                       KeySigningForm form, const FormCodes& codes) {
    BYTE* data = const_cast<BYTE*>(text.data());
    const auto length = static_cast<ULONG>(text.size());
    ULONG size = 0;
    if (form == KeySigningForm::kAttached) {
        if (uint32_t rv = Provider().Call<skf::Digest>(hash, data, length,
                                                       static_cast<BYTE*>(nullptr), &size);
            rv != 0)
            return Result<std::vector<uint8_t>>(ProviderCode(rv), "SKF_Digest");
        if (size == 0 || size > 64) return Result<std::vector<uint8_t>>(ProviderCode(SAR_FAIL));
        std::vector<uint8_t> digest(size + 1, 0);
        if (uint32_t rv = Provider().Call<skf::Digest>(hash, data, length, digest.data(), &size);
            rv != 0)
            return Result<std::vector<uint8_t>>(ProviderCode(rv), "SKF_Digest");
        digest.resize(std::min<size_t>(size, digest.size()));
        return digest;
    }
    if (uint32_t rv = Provider().Call<skf::DigestUpdate>(hash, data, length); rv != 0)
        return Result<std::vector<uint8_t>>(Pick(codes, codes.digestUpdate, rv),
                                            "SKF_DigestUpdate");
    if (uint32_t rv = Provider().Call<skf::DigestFinal>(hash, static_cast<BYTE*>(nullptr), &size);
        rv != 0 || size == 0 || size > 64)
        return Result<std::vector<uint8_t>>(Pick(codes, codes.digestFinal, rv ? rv : SAR_FAIL),
                                            "SKF_DigestFinal");
    std::vector<uint8_t> digest(size + 1, 0);
    if (uint32_t rv = Provider().Call<skf::DigestFinal>(hash, digest.data(), &size); rv != 0)
        return Result<std::vector<uint8_t>>(Pick(codes, codes.digestFinal, rv), "SKF_DigestFinal");
    digest.resize(std::min<size_t>(size, digest.size()));
    return digest;
}

}  // namespace

Result<KeySignature> SignOnKey(const KeyLocation& location, const std::string& pin,
                               std::span<const uint8_t> text, KeySigningForm form) {
    using R = Result<KeySignature>;
    const FormCodes codes = CodesOf(form);
    KeySignature result;
    if (form != KeySigningForm::kRaw) {
        // The certificate first, in a session of its own: a container that is gone answers
        // the provider's code before the PIN is charged.
        auto cert = exportSignCertificateInOwnSession(location);
        if (!cert.ok()) return cert.failure();
        result.certificate = std::move(cert).value();
    }
    KeySession session;
    if (uint32_t rv = session.Connect(location.device); rv != 0)
        return R(ProviderCode(rv), "SKF_ConnectDev");
    if (uint32_t rv = session.OpenApplication(location.application); rv != 0)
        return R(ProviderCode(rv), "SKF_OpenApplication");
    ECCPUBLICKEYBLOB blob{};
    if (form == KeySigningForm::kRaw) {
        if (uint32_t rv = session.OpenContainer(location.container); rv != 0)
            return R(ProviderCode(rv), "SKF_OpenContainer");
        if (ErrorCode pinResult = verifyUserPin(session.application(), pin); !pinResult.ok())
            return R(pinResult, "PIN refused");
        auto cert = exportSignCertificate(session.container());
        if (!cert.ok()) return cert.failure();
        result.certificate = std::move(cert).value();
        auto fromCert = BlobOfCertificate(result.certificate);
        if (!fromCert) return R(err::kKeyDigestInitFailed, "no SM2 key in the certificate");
        blob = *fromCert;
    } else {
        if (ErrorCode pinResult = verifyUserPin(session.application(), pin); !pinResult.ok())
            return R(pinResult, "PIN refused");
        // A refused container is reported as 1, whatever the provider said.
        if (session.OpenContainer(location.container) != 0) return R(ErrorCode(1), "container");
        auto key = exportSignPublicKey(session.container());
        if (!key.ok()) return key.failure();
        blob = *key;
    }
    SkfHandle<skf::CloseHandle> hash;  // closed before the session
    std::string identity(kDefaultSm2Identity);
    if (uint32_t rv = Provider().Call<skf::DigestInit>(
            session.device(), SGD_SM3, &blob, reinterpret_cast<unsigned char*>(identity.data()),
            static_cast<ULONG>(identity.size()), hash.Out());
        rv != 0) {
        hash.Disown();  // a failing provider's output is no handle
        return R(Pick(codes, codes.digestInit, rv), "SKF_DigestInit");
    }
    auto digest = KeyDigest(hash.get(), text, form, codes);
    if (!digest.ok()) return digest.failure();
    ECCSIGNATUREBLOB signature{};
    if (uint32_t rv = Provider().Call<skf::ECCSignData>(
            session.container(), digest->data(),
            static_cast<ULONG>(std::min<size_t>(digest->size(), 32)), &signature);
        rv != 0)
        return R(Pick(codes, codes.sign, rv), "SKF_ECCSignData");
    std::copy_n(signature.r + 32, 32, result.signature.r.begin());
    std::copy_n(signature.s + 32, 32, result.signature.s.begin());
    return result;
}

Result<std::vector<uint8_t>> Sm2SignatureDer(const sm::Sm2Signature& signature) {
    // Minimal INTEGERs: a verifier that re-encodes the value (OpenSSL does) refuses others.
    auto encoder = der::BerEncoder::create();
    if (!encoder) return Result<std::vector<uint8_t>>(err::kNoMemory, "no memory for the writer");
    if (encoder->put("{II}", {UnsignedIntegerHex(signature.r), UnsignedIntegerHex(signature.s)}) <
        0)
        return Result<std::vector<uint8_t>>(err::kEncodingFailed, "signature value");
    return encoder->ToVector();
}

std::vector<uint8_t> Sm2SignatureOctets(const sm::Sm2Signature& signature) {
    std::vector<uint8_t> octets(signature.r.begin(), signature.r.end());
    octets.insert(octets.end(), signature.s.begin(), signature.s.end());
    return octets;
}

}  // namespace quilmark::usbkey
