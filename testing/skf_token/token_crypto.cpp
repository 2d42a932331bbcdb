#include "testing/skf_token/token_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace quilmark::skftoken {

namespace crypt = platform::crypt;

namespace {

using crypt::BignumPtr;
using crypt::EvpPkeyCtxPtr;
using crypt::EvpPkeyPtr;
using EcGroupPtr = crypt::OpenSslPtr<EC_GROUP, EC_GROUP_free>;
using EcPointPtr = crypt::OpenSslPtr<EC_POINT, EC_POINT_free>;
using BnCtxPtr = crypt::OpenSslPtr<BN_CTX, BN_CTX_free>;
using ParamBldPtr = crypt::OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = crypt::OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using CipherCtxPtr = crypt::OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

const EC_GROUP* Sm2Group() {
    // Freed with the library, so that unloading it leaves nothing behind.
    static const EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
    return group.get();
}

bool ToCoordinate(const BIGNUM* number, Coordinate* out) {
    return BN_bn2binpad(number, out->data(), static_cast<int>(out->size())) == 32;
}

BignumPtr FromCoordinate(const Coordinate& value) {
    return BignumPtr(BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr));
}

EcPointPtr PointFrom(const Sm2Point& point, BN_CTX* bn) {
    EcPointPtr result(EC_POINT_new(Sm2Group()));
    BignumPtr x = FromCoordinate(point.x), y = FromCoordinate(point.y);
    if (!result || !x || !y ||
        EC_POINT_set_affine_coordinates(Sm2Group(), result.get(), x.get(), y.get(), bn) != 1 ||
        EC_POINT_is_on_curve(Sm2Group(), result.get(), bn) != 1) {
        return nullptr;
    }
    return result;
}

std::optional<Sm2Point> PointCoordinates(const EC_POINT* point, BN_CTX* bn) {
    BignumPtr x(BN_new()), y(BN_new());
    Sm2Point result;
    if (!x || !y || EC_POINT_get_affine_coordinates(Sm2Group(), point, x.get(), y.get(), bn) != 1 ||
        !ToCoordinate(x.get(), &result.x) || !ToCoordinate(y.get(), &result.y)) {
        return std::nullopt;
    }
    return result;
}

bool Sm3(std::initializer_list<std::span<const uint8_t>> parts, uint8_t* out) {
    crypt::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr) != 1) return false;
    for (auto part : parts) {
        if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return false;
    }
    unsigned size = 0;
    return EVP_DigestFinal_ex(ctx.get(), out, &size) == 1 && size == 32;
}

// The key derivation function of GM/T 0003.4 with SM3: blocks SM3(Z || counter), counter from 1.
std::optional<std::vector<uint8_t>> Kdf(const Sm2Point& shared, size_t size) {
    std::vector<uint8_t> out;
    for (uint32_t counter = 1; out.size() < size; ++counter) {
        uint8_t be[4] = {uint8_t(counter >> 24), uint8_t(counter >> 16), uint8_t(counter >> 8),
                         uint8_t(counter)};
        uint8_t block[32];
        if (!Sm3({shared.x, shared.y, be}, block)) return std::nullopt;
        out.insert(out.end(), block, block + std::min<size_t>(32, size - out.size()));
    }
    return out;
}

EvpPkeyPtr KeyFromParams(const Sm2Point* point, const BIGNUM* scalar) {
    ParamBldPtr build(OSSL_PARAM_BLD_new());
    uint8_t encoded[65];
    if (!build ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1) {
        return nullptr;
    }
    if (point != nullptr) {
        encoded[0] = 0x04;
        std::memcpy(encoded + 1, point->x.data(), 32);
        std::memcpy(encoded + 33, point->y.data(), 32);
        if (OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded,
                                             sizeof encoded) != 1) {
            return nullptr;
        }
    }
    if (scalar != nullptr &&
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar) != 1) {
        return nullptr;
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key,
                          scalar != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1) {
        return nullptr;
    }
    return EvpPkeyPtr(key);
}

}  // namespace

EvpPkeyPtr GenerateSm2Key() {
    return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
}

bool IsSm2Key(EVP_PKEY* key) {
    return key != nullptr && EVP_PKEY_is_a(key, "SM2");
}

std::optional<Sm2Point> PublicPoint(EVP_PKEY* key) {
    if (!IsSm2Key(key)) return std::nullopt;
    uint8_t encoded[65];
    size_t size = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof encoded,
                                        &size) != 1 ||
        size != 65 || encoded[0] != 0x04) {
        return std::nullopt;
    }
    Sm2Point point;
    std::memcpy(point.x.data(), encoded + 1, 32);
    std::memcpy(point.y.data(), encoded + 33, 32);
    return point;
}

EvpPkeyPtr PublicKeyFromPoint(const Sm2Point& point) {
    BnCtxPtr bn(BN_CTX_new());
    if (!bn || !PointFrom(point, bn.get())) return nullptr;
    return KeyFromParams(&point, nullptr);
}

EvpPkeyPtr KeyFromPrivate(std::span<const uint8_t> scalar) {
    BnCtxPtr bn(BN_CTX_new());
    BignumPtr d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
    EcPointPtr pub(EC_POINT_new(Sm2Group()));
    if (!bn || !d || !pub || BN_is_zero(d.get()) ||
        BN_cmp(d.get(), EC_GROUP_get0_order(Sm2Group())) >= 0 ||
        EC_POINT_mul(Sm2Group(), pub.get(), d.get(), nullptr, nullptr, bn.get()) != 1) {
        return nullptr;
    }
    auto point = PointCoordinates(pub.get(), bn.get());
    if (!point) return nullptr;
    return KeyFromParams(&*point, d.get());
}

std::optional<Coordinate> PrivateScalar(EVP_PKEY* key) {
    BIGNUM* raw = nullptr;
    if (!IsSm2Key(key) || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
        return std::nullopt;
    }
    BignumPtr d(raw);
    Coordinate out;
    if (!ToCoordinate(d.get(), &out)) return std::nullopt;
    return out;
}

std::optional<Coordinate> SignerZ(const Sm2Point& publicPoint, std::span<const uint8_t> id) {
    if (id.size() > 8191) return std::nullopt;
    BnCtxPtr bn(BN_CTX_new());
    BignumPtr p(BN_new()), a(BN_new()), b(BN_new());
    if (!bn || !p || !a || !b ||
        EC_GROUP_get_curve(Sm2Group(), p.get(), a.get(), b.get(), bn.get()) != 1) {
        return std::nullopt;
    }
    auto generator = PointCoordinates(EC_GROUP_get0_generator(Sm2Group()), bn.get());
    Coordinate aOctets, bOctets;
    if (!generator || !ToCoordinate(a.get(), &aOctets) || !ToCoordinate(b.get(), &bOctets)) {
        return std::nullopt;
    }
    size_t bits = id.size() * 8;
    uint8_t entl[2] = {uint8_t(bits >> 8), uint8_t(bits)};
    Coordinate z;
    if (!Sm3({entl, id, aOctets, bOctets, generator->x, generator->y, publicPoint.x, publicPoint.y},
             z.data())) {
        return std::nullopt;
    }
    return z;
}

bool SignDigest(EVP_PKEY* key, std::span<const uint8_t> digest, Coordinate* r, Coordinate* s) {
    if (!IsSm2Key(key) || digest.size() != 32) return false;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    uint8_t der[80];
    size_t size = sizeof der;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), der, &size, digest.data(), digest.size()) != 1) {
        return false;
    }
    const uint8_t* cursor = der;
    crypt::EcdsaSigPtr signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(size)));
    return signature && ToCoordinate(ECDSA_SIG_get0_r(signature.get()), r) &&
           ToCoordinate(ECDSA_SIG_get0_s(signature.get()), s);
}

bool VerifyDigest(EVP_PKEY* key, std::span<const uint8_t> digest, const Coordinate& r,
                  const Coordinate& s) {
    if (!IsSm2Key(key) || digest.size() != 32) return false;
    crypt::EcdsaSigPtr signature(ECDSA_SIG_new());
    BignumPtr rn = FromCoordinate(r), sn = FromCoordinate(s);
    if (!signature || !rn || !sn || ECDSA_SIG_set0(signature.get(), rn.get(), sn.get()) != 1) {
        return false;
    }
    rn.release();
    sn.release();
    uint8_t* der = nullptr;
    int size = i2d_ECDSA_SIG(signature.get(), &der);
    if (size <= 0) return false;
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    bool valid = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                 EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(size), digest.data(),
                                 digest.size()) == 1;
    OPENSSL_free(der);
    return valid;
}

std::optional<Sm2Ciphertext> Sm2Encrypt(EVP_PKEY* publicKey, std::span<const uint8_t> message) {
    auto recipient = PublicPoint(publicKey);
    BnCtxPtr bn(BN_CTX_new());
    if (!recipient || !bn || message.empty()) return std::nullopt;
    EcPointPtr p = PointFrom(*recipient, bn.get());
    EcPointPtr c1(EC_POINT_new(Sm2Group())), shared(EC_POINT_new(Sm2Group()));
    BignumPtr k(BN_new());
    if (!p || !c1 || !shared || !k) return std::nullopt;
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (BN_priv_rand_range(k.get(), EC_GROUP_get0_order(Sm2Group())) != 1) return std::nullopt;
        if (BN_is_zero(k.get())) continue;
        if (EC_POINT_mul(Sm2Group(), c1.get(), k.get(), nullptr, nullptr, bn.get()) != 1 ||
            EC_POINT_mul(Sm2Group(), shared.get(), nullptr, p.get(), k.get(), bn.get()) != 1) {
            return std::nullopt;
        }
        auto c1Point = PointCoordinates(c1.get(), bn.get());
        auto sharedPoint = PointCoordinates(shared.get(), bn.get());
        if (!c1Point || !sharedPoint) return std::nullopt;
        auto t = Kdf(*sharedPoint, message.size());
        if (!t) return std::nullopt;
        if (std::all_of(t->begin(), t->end(), [](uint8_t v) { return v == 0; })) continue;
        Sm2Ciphertext out;
        out.c1 = *c1Point;
        out.c2.resize(message.size());
        for (size_t i = 0; i < message.size(); ++i) out.c2[i] = message[i] ^ (*t)[i];
        if (!Sm3({sharedPoint->x, message, sharedPoint->y}, out.c3.data())) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> Sm2Decrypt(EVP_PKEY* privateKey,
                                               const Sm2Ciphertext& ciphertext) {
    auto d = PrivateScalar(privateKey);
    BnCtxPtr bn(BN_CTX_new());
    if (!d || !bn || ciphertext.c2.empty()) return std::nullopt;
    EcPointPtr c1 = PointFrom(ciphertext.c1, bn.get());
    EcPointPtr shared(EC_POINT_new(Sm2Group()));
    BignumPtr scalar = FromCoordinate(*d);
    if (!c1 || !shared || !scalar ||
        EC_POINT_mul(Sm2Group(), shared.get(), nullptr, c1.get(), scalar.get(), bn.get()) != 1) {
        return std::nullopt;
    }
    auto sharedPoint = PointCoordinates(shared.get(), bn.get());
    if (!sharedPoint) return std::nullopt;
    auto t = Kdf(*sharedPoint, ciphertext.c2.size());
    if (!t) return std::nullopt;
    std::vector<uint8_t> message(ciphertext.c2.size());
    for (size_t i = 0; i < message.size(); ++i) message[i] = ciphertext.c2[i] ^ (*t)[i];
    Coordinate check;
    if (!Sm3({sharedPoint->x, message, sharedPoint->y}, check.data()) ||
        CRYPTO_memcmp(check.data(), ciphertext.c3.data(), check.size()) != 0) {
        return std::nullopt;
    }
    return message;
}

ECCPUBLICKEYBLOB ToPublicBlob(const Sm2Point& point) {
    ECCPUBLICKEYBLOB blob{};
    blob.BitLen = 256;
    std::memcpy(blob.XCoordinate + 32, point.x.data(), 32);
    std::memcpy(blob.YCoordinate + 32, point.y.data(), 32);
    return blob;
}

std::optional<Sm2Point> FromPublicBlob(const ECCPUBLICKEYBLOB& blob) {
    auto zero = [](const BYTE* begin) {
        return std::all_of(begin, begin + 32, [](BYTE v) { return v == 0; });
    };
    if (blob.BitLen != 256 || !zero(blob.XCoordinate) || !zero(blob.YCoordinate)) {
        return std::nullopt;
    }
    Sm2Point point;
    std::memcpy(point.x.data(), blob.XCoordinate + 32, 32);
    std::memcpy(point.y.data(), blob.YCoordinate + 32, 32);
    return point;
}

void ToSignatureBlob(const Coordinate& r, const Coordinate& s, ECCSIGNATUREBLOB* blob) {
    std::memset(blob, 0, sizeof *blob);
    std::memcpy(blob->r + 32, r.data(), 32);
    std::memcpy(blob->s + 32, s.data(), 32);
}

bool FromSignatureBlob(const ECCSIGNATUREBLOB& blob, Coordinate* r, Coordinate* s) {
    auto zero = [](const BYTE* begin) {
        return std::all_of(begin, begin + 32, [](BYTE v) { return v == 0; });
    };
    if (!zero(blob.r) || !zero(blob.s)) return false;
    std::memcpy(r->data(), blob.r + 32, 32);
    std::memcpy(s->data(), blob.s + 32, 32);
    return true;
}

void ToCipherBlob(const Sm2Ciphertext& ciphertext, ECCCIPHERBLOB* blob) {
    std::memset(blob->XCoordinate, 0, sizeof blob->XCoordinate);
    std::memset(blob->YCoordinate, 0, sizeof blob->YCoordinate);
    std::memcpy(blob->XCoordinate + 32, ciphertext.c1.x.data(), 32);
    std::memcpy(blob->YCoordinate + 32, ciphertext.c1.y.data(), 32);
    std::memcpy(blob->HASH, ciphertext.c3.data(), 32);
    blob->CipherLen = static_cast<ULONG>(ciphertext.c2.size());
    std::memcpy(blob->Cipher, ciphertext.c2.data(), ciphertext.c2.size());
}

std::optional<Sm2Ciphertext> FromCipherBlob(const ECCCIPHERBLOB& blob, size_t maxCipher) {
    if (blob.CipherLen == 0 || blob.CipherLen > maxCipher) return std::nullopt;
    ECCPUBLICKEYBLOB point{};
    point.BitLen = 256;
    std::memcpy(point.XCoordinate, blob.XCoordinate, 64);
    std::memcpy(point.YCoordinate, blob.YCoordinate, 64);
    auto c1 = FromPublicBlob(point);
    if (!c1) return std::nullopt;
    Sm2Ciphertext out;
    out.c1 = *c1;
    std::memcpy(out.c3.data(), blob.HASH, 32);
    const BYTE* cipher = reinterpret_cast<const BYTE*>(&blob) + offsetof(ECCCIPHERBLOB, Cipher);
    out.c2.assign(cipher, cipher + blob.CipherLen);
    return out;
}

std::optional<std::vector<uint8_t>> Sm4Crypt(bool encrypt, bool cbc, bool pad,
                                             std::span<const uint8_t> key,
                                             std::span<const uint8_t> iv,
                                             std::span<const uint8_t> input) {
    if (key.size() != 16 || (cbc && iv.size() != 16)) return std::nullopt;
    if (!pad && input.size() % 16 != 0) return std::nullopt;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr,
                                  key.data(), cbc ? iv.data() : nullptr, encrypt ? 1 : 0) != 1) {
        return std::nullopt;
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
    std::vector<uint8_t> out(input.size() + 16);
    int written = 0, last = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(written + last));
    return out;
}

}  // namespace quilmark::skftoken
