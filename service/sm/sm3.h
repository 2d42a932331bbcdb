#pragma once
// The SM3 hash (GB/T 32905): 32-octet digests, in one piece or streamed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quilmark::usbkey {

using Sm3Digest = std::array<uint8_t, 32>;

class Sm3 {
  public:
    Sm3() { Init(); }

    // Starts over from the standard initial value.
    void Init();
    void Update(std::span<const uint8_t> octets);
    // The digest of everything fed since Init; the object must be re-initialised before reuse.
    Sm3Digest Final();

    static Sm3Digest Digest(std::span<const uint8_t> octets);

  private:
    void Compress(const uint8_t* block);

    uint32_t state_[8];
    uint8_t block_[64];
    size_t blockFill_ = 0;
    uint64_t totalLength_ = 0;
};

}  // namespace quilmark::usbkey
