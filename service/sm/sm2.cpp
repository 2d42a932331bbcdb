/*
 * Implements SM2 signature checks and encryption over one curve built once from hexadecimal
 * parameters. TheCurve holds the group, p and n; Sm2Verify and both encryption entry points fetch
 * it and give up when it is null. Sm2Encrypt validates the message and key, then draws scalars
 * until EncryptWith yields a ciphertext, while Sm2EncryptWithFixedK runs EncryptWith once with a
 * caller's scalar. Sm2SignerDigest hashes the Z prefix with the key before the message, and
 * Sm2VerifyWithFallback tries that digest before the plain SM3 digest. OpenSSL objects are held by
 * unique_ptr aliases, so each early return frees them.
 */
#include "service/sm/sm2.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "service/common/hex.h"
#include "service/der/ber_codec.h"
#include "service/der/der_reader.h"
#include "service/sm/random.h"

namespace quilmark::sm {

namespace {

// kP and kN build the group in TheCurve; kA, kB, kXG and kYG feed both the group and the Z prefix,
// so editing any of them changes signer digests as well as the curve.
constexpr std::string_view kP = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
constexpr std::string_view kA = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
constexpr std::string_view kB = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
constexpr std::string_view kN = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";
constexpr std::string_view kXG = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
constexpr std::string_view kYG = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";
// Its 16 octets give ENTL = 16 × 8 = 128 bits, written as the two octets 00 80 in front of it in
// the Z prefix.
constexpr std::string_view kDefaultIdentity = "1234567812345678";

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct PointFree {
    void operator()(EC_POINT* point) const { EC_POINT_free(point); }
};
struct GroupFree {
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;

// BN_hex2bn reports the digits it consumed, so 0 (no hex digits or no memory) yields null; the
// std::string copy supplies the terminating zero a string_view lacks.
Bn HexNumber(std::string_view hex) {
    BIGNUM* bn = nullptr;
    std::string text(hex);
    if (BN_hex2bn(&bn, text.c_str()) == 0) return nullptr;
    return Bn(bn);
}

// Leading zero octets are harmless here; a null result means the library could not allocate.
Bn Number(std::span<const uint8_t> octets) {
    return Bn(BN_bin2bn(octets.data(), static_cast<int>(octets.size()), nullptr));
}

// BN_bn2binpad pads on the left and returns -1 when the value needs more than 32 octets, so only
// values below 2^256 give true.
bool ToCoordinate(const BIGNUM* bn, Sm2Coordinate& out) {
    return BN_bn2binpad(bn, out.data(), static_cast<int>(out.size())) == 32;
}

// The curve's constants are whole octets of hexadecimal digits.
void AppendHex(std::vector<uint8_t>& out, std::string_view hex) {
    if (auto octets = HexDecode(hex)) out.insert(out.end(), octets->begin(), octets->end());
}

// The curve, set up once per process from the parameters above.
struct Curve {
    Group group;
    Bn p;
    Bn n;
};

const Curve* TheCurve() {
    // The lambda runs once per process under C++ static initialisation; if any step fails, nullptr
    // is cached for good and every caller must check for it.
    static const std::unique_ptr<Curve> curve = []() -> std::unique_ptr<Curve> {
        auto c = std::make_unique<Curve>();
        BnCtx ctx(BN_CTX_new());
        c->p = HexNumber(kP);
        c->n = HexNumber(kN);
        Bn a = HexNumber(kA), b = HexNumber(kB), xg = HexNumber(kXG), yg = HexNumber(kYG);
        Bn one(BN_new());
        // BN_one gives the cofactor 1 passed to EC_GROUP_set_generator below.
        if (!ctx || !c->p || !c->n || !a || !b || !xg || !yg || !one || !BN_one(one.get())) {
            return nullptr;
        }
        c->group.reset(EC_GROUP_new_curve_GFp(c->p.get(), a.get(), b.get(), ctx.get()));
        if (!c->group) return nullptr;
        Point g(EC_POINT_new(c->group.get()));
        // The generator is set with order n; without it EC_POINT_mul could not take a scalar for
        // G.
        if (!g ||
            EC_POINT_set_affine_coordinates(c->group.get(), g.get(), xg.get(), yg.get(),
                                            ctx.get()) != 1 ||
            EC_GROUP_set_generator(c->group.get(), g.get(), c->n.get(), one.get()) != 1) {
            return nullptr;
        }
        return c;
    }();
    return curve.get();
}

// The point (x, y) when both coordinates are below p and the point lies on the curve.
Point CurvePoint(const Curve& curve, const Sm2PublicKey& key, BN_CTX* ctx) {
    Bn x = Number(key.x), y = Number(key.y);
    Point point(EC_POINT_new(curve.group.get()));
    // Coordinates at or above p are refused before the library sees them, and the on-curve test
    // rejects any pair that does not satisfy the curve equation.
    if (!x || !y || !point || BN_cmp(x.get(), curve.p.get()) >= 0 ||
        BN_cmp(y.get(), curve.p.get()) >= 0 ||
        EC_POINT_set_affine_coordinates(curve.group.get(), point.get(), x.get(), y.get(), ctx) !=
            1 ||
        EC_POINT_is_on_curve(curve.group.get(), point.get(), ctx) != 1) {
        return nullptr;
    }
    return point;
}

bool Coordinates(const Curve& curve, const EC_POINT* point, Sm2Coordinate& x, Sm2Coordinate& y,
                 BN_CTX* ctx) {
    // The point at infinity has no affine coordinates; reporting false lets EncryptWith give up on
    // that k.
    if (EC_POINT_is_at_infinity(curve.group.get(), point)) return false;
    Bn bx(BN_new()), by(BN_new());
    return bx && by &&
           EC_POINT_get_affine_coordinates(curve.group.get(), point, bx.get(), by.get(), ctx) ==
               1 &&
           ToCoordinate(bx.get(), x) && ToCoordinate(by.get(), y);
}

// One attempt with the scalar k; nothing when the key stream came out all zero (the caller
// draws another k) or a step of the library failed.
std::optional<std::vector<uint8_t>> EncryptWith(const Curve& curve, const BIGNUM* k,
                                                std::span<const uint8_t> message,
                                                const EC_POINT* recipient, BN_CTX* ctx) {
    Point c1(EC_POINT_new(curve.group.get()));
    Point shared(EC_POINT_new(curve.group.get()));
    // c1 = k·G (scalar for the generator) and shared = k·P (scalar for the recipient's point); the
    // shared point's coordinates feed both the key stream and C3.
    if (!c1 || !shared ||
        EC_POINT_mul(curve.group.get(), c1.get(), k, nullptr, nullptr, ctx) != 1 ||
        EC_POINT_mul(curve.group.get(), shared.get(), nullptr, recipient, k, ctx) != 1) {
        return std::nullopt;
    }
    Sm2Coordinate x1, y1, x2, y2;
    if (!Coordinates(curve, c1.get(), x1, y1, ctx) ||
        !Coordinates(curve, shared.get(), x2, y2, ctx)) {
        return std::nullopt;
    }
    // The key derivation function with one block: counter 1.
    Sm3 kdf;
    // The key stream is t = SM3(x2 || y2 || 00000001); one 32-octet block covers any message up to
    // kSm2MaxMessage.
    kdf.Update(x2);
    kdf.Update(y2);
    const uint8_t counter[4] = {0, 0, 0, 1};
    kdf.Update(counter);
    const Sm3Digest t = kdf.Final();
    // Only the first message.size() octets of t count: for a 16-octet message, t[0..15] all zero
    // means retry even if t[16..31] are not.
    if (std::all_of(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(message.size()),
                    [](uint8_t v) { return v == 0; })) {
        return std::nullopt;
    }
    // C3 = SM3(x2 || M || y2), computed over the plaintext so the recipient can check the
    // decryption.
    Sm3 check;
    check.Update(x2);
    check.Update(message);
    check.Update(y2);
    const Sm3Digest c3 = check.Final();

    std::vector<uint8_t> out;
    // 1 (the 04 tag) + 32 + 32 (x1, y1) + 32 (C3) = 97 octets before C2.
    out.reserve(97 + message.size());
    out.push_back(0x04);
    out.insert(out.end(), x1.begin(), x1.end());
    out.insert(out.end(), y1.begin(), y1.end());
    out.insert(out.end(), c3.begin(), c3.end());
    // C2 is the message XOR the key stream, octet by octet.
    for (size_t i = 0; i < message.size(); ++i) out.push_back(message[i] ^ t[i]);
    return out;
}

bool EncryptArgumentsUsable(std::span<const uint8_t> message) {
    // Keeps message.size() within the one block of t, which EncryptWith indexes without further
    // checks.
    return !message.empty() && message.size() <= kSm2MaxMessage;
}

}  // namespace

std::span<const uint8_t, 146> Sm2ZPrefix() {
    // 2 (ENTL) + 16 (identity) + 4 × 32 (a, b, xG, yG) = 146 octets; the array starts zeroed and v
    // is copied in from the front.
    static const std::array<uint8_t, 146> prefix = [] {
        std::vector<uint8_t> v{0x00, 0x80};
        v.insert(v.end(), kDefaultIdentity.begin(), kDefaultIdentity.end());
        for (std::string_view hex : {kA, kB, kXG, kYG}) AppendHex(v, hex);
        std::array<uint8_t, 146> out{};
        std::copy(v.begin(), v.end(), out.begin());
        return out;
    }();
    return prefix;
}

Sm3Digest Sm2SignerDigest(const Sm2PublicKey& key, std::span<const uint8_t> message) {
    Sm3 z;
    z.Update(Sm2ZPrefix());
    // Z binds the signer's X and Y, so the same message has a different e under each key.
    z.Update(key.x);
    z.Update(key.y);
    const Sm3Digest zDigest = z.Final();
    Sm3 e;
    e.Update(zDigest);
    e.Update(message);
    return e.Final();
}

std::optional<Sm2Signature> Sm2SignatureFromDer(std::span<const uint8_t> encoded) {
    // The INTEGERs are taken as they stand, not checked for the minimal form: signers keep
    // leading zero octets of r and s (32 content octets), and some omit the 00 in front of a
    // value whose top bit is set.
    der::DerReader input(encoded), sequence;
    // Octets after the outer SEQUENCE make the whole encoding unacceptable.
    if (!input.GetAsn1(der::kSequence, sequence) || !input.empty()) return std::nullopt;
    Sm2Signature signature;
    for (Sm2Coordinate* target : {&signature.r, &signature.s}) {
        std::span<const uint8_t> content;
        // An empty INTEGER or one of 34 or more content octets cannot be a 256-bit r or s.
        if (!sequence.GetAsn1(der::kInteger, content) || content.empty() || content.size() > 33) {
            return std::nullopt;
        }
        // Example: 33 octets 00 || 32 octets become the 32 octets; 33 octets starting with
        // anything else are refused.
        if (content.size() == 33) {
            if (content[0] != 0x00) return std::nullopt;
            content = content.subspan(1);
        }
        target->fill(0);
        // Right-aligned into the zeroed coordinate: a 31-octet value gets one 00 in front.
        std::copy(content.begin(), content.end(), target->end() - content.size());
    }
    // A third element in the SEQUENCE is refused.
    if (!sequence.empty()) return std::nullopt;
    return signature;
}

bool Sm2Verify(const Sm3Digest& e, const Sm2Signature& signature, const Sm2PublicKey& key) {
    const Curve* curve = TheCurve();
    BnCtx ctx(BN_CTX_new());
    if (curve == nullptr || !ctx) return false;
    const BIGNUM* n = curve->n.get();
    Bn r = Number(signature.r), s = Number(signature.s), digest = Number(e);
    Bn t(BN_new()), x1(BN_new()), check(BN_new());
    if (!r || !s || !digest || !t || !x1 || !check) return false;
    // Both r and s must lie in 1 to n - 1.
    if (BN_is_zero(r.get()) || BN_cmp(r.get(), n) >= 0 || BN_is_zero(s.get()) ||
        BN_cmp(s.get(), n) >= 0) {
        return false;
    }
    // t = (r + s) mod n; t = 0 is refused.
    if (BN_mod_add(t.get(), r.get(), s.get(), n, ctx.get()) != 1 || BN_is_zero(t.get())) {
        return false;
    }
    Point p = CurvePoint(*curve, key, ctx.get());
    Point sum(EC_POINT_new(curve->group.get()));
    // sum = s·G + t·P in one call; infinity has no x1 and means the signature fails.
    if (!p || !sum ||
        EC_POINT_mul(curve->group.get(), sum.get(), s.get(), p.get(), t.get(), ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(curve->group.get(), sum.get()) ||
        EC_POINT_get_affine_coordinates(curve->group.get(), sum.get(), x1.get(), nullptr,
                                        ctx.get()) != 1) {
        return false;
    }
    // R = (e + x1) mod n; the signature holds only when R equals r.
    if (BN_mod_add(check.get(), digest.get(), x1.get(), n, ctx.get()) != 1) return false;
    return BN_cmp(check.get(), r.get()) == 0;
}

bool Sm2VerifyWithFallback(std::span<const uint8_t> message, const Sm2Signature& signature,
                           const Sm2PublicKey& key) {
    // The plain SM3 digest is computed only when the signer-digest check fails.
    return Sm2Verify(Sm2SignerDigest(key, message), signature, key) ||
           Sm2Verify(Sm3::Digest(message), signature, key);
}

std::optional<Sm2PublicKey> Sm2PublicKeyFromPoint(std::span<const uint8_t> point) {
    // 65 = 1 + 32 + 32; the point is not checked against the curve here, CurvePoint does that when
    // the key is used.
    if (point.size() != 65 || point[0] != 0x04) return std::nullopt;
    Sm2PublicKey key;
    std::copy(point.begin() + 1, point.begin() + 33, key.x.begin());
    std::copy(point.begin() + 33, point.end(), key.y.begin());
    return key;
}

std::optional<std::vector<uint8_t>> Sm2Encrypt(std::span<const uint8_t> message,
                                               const Sm2PublicKey& key) {
    const Curve* curve = TheCurve();
    BnCtx ctx(BN_CTX_new());
    // The curve, a context and the message length are checked before any randomness is drawn.
    if (curve == nullptr || !ctx || !EncryptArgumentsUsable(message)) return std::nullopt;
    Point recipient = CurvePoint(*curve, key, ctx.get());
    if (!recipient) return std::nullopt;
    Bn k(BN_new());
    if (!k) return std::nullopt;
    // A k that gives a key stream of zeros is drawn again, as the standard asks; so is a zero k.
    for (int attempt = 0; attempt < 64; ++attempt) {
        Sm2Coordinate octets;
        RandomOctets(std::span<uint8_t>(octets));
        Bn drawn = Number(octets);
        // The 256-bit draw is reduced mod n, so k lies in 0 to n - 1 and only zero needs skipping.
        if (!drawn || BN_nnmod(k.get(), drawn.get(), curve->n.get(), ctx.get()) != 1) {
            return std::nullopt;
        }
        if (BN_is_zero(k.get())) continue;
        auto out = EncryptWith(*curve, k.get(), message, recipient.get(), ctx.get());
        // A nullopt from EncryptWith (zero key stream or library failure) leads to the next draw.
        if (out) return out;
    }
    // Reached only when every one of the 64 draws failed.
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> Sm2EncryptWithFixedK(std::span<const uint8_t> message,
                                                         const Sm2PublicKey& key,
                                                         const Sm2Coordinate& k) {
    const Curve* curve = TheCurve();
    BnCtx ctx(BN_CTX_new());
    if (curve == nullptr || !ctx || !EncryptArgumentsUsable(message)) return std::nullopt;
    Point recipient = CurvePoint(*curve, key, ctx.get());
    Bn scalar = Number(k);
    // Unlike Sm2Encrypt, the given k is not reduced: 0 or any value of n or more is refused.
    if (!recipient || !scalar || BN_is_zero(scalar.get()) ||
        BN_cmp(scalar.get(), curve->n.get()) >= 0) {
        return std::nullopt;
    }
    return EncryptWith(*curve, scalar.get(), message, recipient.get(), ctx.get());
}

}  // namespace quilmark::sm
