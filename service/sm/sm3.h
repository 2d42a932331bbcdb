#pragma once
// The SM3 hash (GB/T 32905): 32-octet digests, in one piece or streamed. The compression runs in
// OpenSSL's SM3, which is about twice as fast as a portable C++ version.

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quilmark::sm {

using Sm3Digest = std::array<uint8_t, 32>;

class Sm3 {
  public:
    Sm3();
    Sm3(const Sm3& other);
    Sm3& operator=(const Sm3& other);
    Sm3(Sm3&&) noexcept = default;
    Sm3& operator=(Sm3&&) noexcept = default;
    ~Sm3() = default;

    // Starts over from the standard initial value.
    void Init();
    void Update(std::span<const uint8_t> octets);
    // The digest of everything fed since Init; the object must be re-initialised before reuse.
    Sm3Digest Final();

    static Sm3Digest Digest(std::span<const uint8_t> octets);

  private:
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, ContextFree> context_;
};

}  // namespace quilmark::sm