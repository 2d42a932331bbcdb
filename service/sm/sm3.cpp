#include "service/sm/sm3.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace quilmark::usbkey {

namespace {

constexpr uint32_t kInitial[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                  0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

// T_j rotated left by j (mod 32), as every round adds it.
constexpr std::array<uint32_t, 64> MakeRoundConstants() {
    std::array<uint32_t, 64> out{};
    for (int j = 0; j < 64; ++j) out[j] = std::rotl(j < 16 ? 0x79CC4519u : 0x7A879D8Au, j % 32);
    return out;
}
constexpr std::array<uint32_t, 64> kRoundConstants = MakeRoundConstants();

inline uint32_t P0(uint32_t x) {
    return x ^ std::rotl(x, 9) ^ std::rotl(x, 17);
}
inline uint32_t P1(uint32_t x) {
    return x ^ std::rotl(x, 15) ^ std::rotl(x, 23);
}

// One round of the compression function. Instead of shifting the eight words along, the caller
// passes them in rotated roles: the new A lands in `d` and the new E in `h`.
template <bool kLateRound>
inline void Round(int j, const uint32_t* w, uint32_t a, uint32_t& b, uint32_t c, uint32_t& d,
                  uint32_t e, uint32_t& f, uint32_t g, uint32_t& h) {
    const uint32_t a12 = std::rotl(a, 12);
    const uint32_t ss1 = std::rotl(a12 + e + kRoundConstants[j], 7);
    const uint32_t ss2 = ss1 ^ a12;
    const uint32_t ff = kLateRound ? ((a & b) | ((a | b) & c)) : (a ^ b ^ c);
    const uint32_t gg = kLateRound ? (((f ^ g) & e) ^ g) : (e ^ f ^ g);
    const uint32_t tt1 = ff + d + ss2 + (w[j] ^ w[j + 4]);
    const uint32_t tt2 = gg + h + ss1 + w[j];
    b = std::rotl(b, 9);
    d = tt1;
    f = std::rotl(f, 19);
    h = P0(tt2);
}

inline uint32_t LoadBigEndian(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

void Sm3::Init() {
    std::memcpy(state_, kInitial, sizeof state_);
    blockFill_ = 0;
    totalLength_ = 0;
}

void Sm3::Compress(const uint8_t* block) {
    uint32_t w[68];
    for (int j = 0; j < 16; ++j) w[j] = LoadBigEndian(block + 4 * j);
    for (int j = 16; j < 68; ++j) {
        w[j] =
            P1(w[j - 16] ^ w[j - 9] ^ std::rotl(w[j - 3], 15)) ^ std::rotl(w[j - 13], 7) ^ w[j - 6];
    }

    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    // Four rounds per step with the roles of the words rotated, so that no word is copied.
    for (int j = 0; j < 16; j += 4) {
        Round<false>(j, w, a, b, c, d, e, f, g, h);
        Round<false>(j + 1, w, d, a, b, c, h, e, f, g);
        Round<false>(j + 2, w, c, d, a, b, g, h, e, f);
        Round<false>(j + 3, w, b, c, d, a, f, g, h, e);
    }
    for (int j = 16; j < 64; j += 4) {
        Round<true>(j, w, a, b, c, d, e, f, g, h);
        Round<true>(j + 1, w, d, a, b, c, h, e, f, g);
        Round<true>(j + 2, w, c, d, a, b, g, h, e, f);
        Round<true>(j + 3, w, b, c, d, a, f, g, h, e);
    }
    state_[0] ^= a;
    state_[1] ^= b;
    state_[2] ^= c;
    state_[3] ^= d;
    state_[4] ^= e;
    state_[5] ^= f;
    state_[6] ^= g;
    state_[7] ^= h;
}

void Sm3::Update(std::span<const uint8_t> octets) {
    if (octets.empty()) return;
    const uint8_t* p = octets.data();
    size_t n = octets.size();
    totalLength_ += n;
    if (blockFill_ > 0) {
        size_t take = std::min(n, sizeof block_ - blockFill_);
        std::memcpy(block_ + blockFill_, p, take);
        blockFill_ += take;
        p += take;
        n -= take;
        if (blockFill_ < sizeof block_) return;
        Compress(block_);
        blockFill_ = 0;
    }
    for (; n >= 64; p += 64, n -= 64) Compress(p);
    if (n > 0) std::memcpy(block_, p, n);
    blockFill_ = n;
}

Sm3Digest Sm3::Final() {
    const uint64_t bits = totalLength_ * 8;
    block_[blockFill_++] = 0x80;
    if (blockFill_ > 56) {
        std::memset(block_ + blockFill_, 0, sizeof block_ - blockFill_);
        Compress(block_);
        blockFill_ = 0;
    }
    std::memset(block_ + blockFill_, 0, 56 - blockFill_);
    for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Compress(block_);
    Sm3Digest digest;
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 4; ++k)
            digest[4 * i + k] = static_cast<uint8_t>(state_[i] >> (24 - 8 * k));
    }
    blockFill_ = 0;
    return digest;
}

Sm3Digest Sm3::Digest(std::span<const uint8_t> octets) {
    Sm3 sm3;
    sm3.Update(octets);
    return sm3.Final();
}

}  // namespace quilmark::usbkey
