#include "service/sm/sm4.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "service/common/error_code.h"

namespace quilmark::sm {

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// OpenSSL's SM4 with its standard padding, which is the padding rule above. It fails only when
// the library lacks SM4 or memory runs out; the operation then ends with a general failure.
std::vector<uint8_t> Encrypt(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv,
                             std::span<const uint8_t> message) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    std::vector<uint8_t> out((message.size() / 16 + 1) * 16);
    int written = 0;
    int last = 0;
    bool ok = ctx && cipher && EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key, iv) == 1;
    size_t done = 0;
    // EVP counts in int; long messages go in pieces of whole blocks.
    constexpr size_t kPiece = size_t{1} << 30;
    for (size_t at = 0; ok && at < message.size(); at += kPiece) {
        const int piece = static_cast<int>(std::min(kPiece, message.size() - at));
        ok = EVP_EncryptUpdate(ctx.get(), out.data() + done, &written, message.data() + at,
                               piece) == 1;
        done += static_cast<size_t>(written);
    }
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + done, &last) == 1;
    if (!ok || done + static_cast<size_t>(last) != out.size())
        throw OperationFailure(err::kGeneral);
    return out;
}

}  // namespace

std::vector<uint8_t> Sm4EncryptCbc(const Sm4Key& key, const Sm4Block& iv,
                                   std::span<const uint8_t> message) {
    return Encrypt(EVP_sm4_cbc(), key.data(), iv.data(), message);
}

std::vector<uint8_t> Sm4EncryptEcb(const Sm4Key& key, std::span<const uint8_t> message) {
    return Encrypt(EVP_sm4_ecb(), key.data(), nullptr, message);
}

}  // namespace quilmark::sm