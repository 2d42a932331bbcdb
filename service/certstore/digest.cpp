#include "service/certstore/digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <span>

#include "service/platform/regular_file.h"
#include "service/sm/sm3.h"

namespace quilmark::certstore {

namespace {

struct MdFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The file is read in pieces of 1000 octets, each fed to `feed`.
template <typename Feed>
ErrorCode ReadPieces(std::FILE* file, Feed feed) {
    uint8_t piece[1008];
    for (;;) {
        size_t n = std::fread(piece, 1, 1000, file);
        if (n > 0 && !feed(std::span<const uint8_t>(piece, n))) return err::kGeneral;
        if (n < 1000) break;
    }
    return std::ferror(file) ? err::kDigestReadError : err::kOk;
}

}  // namespace

ErrorCode DigestFile(const std::string& path, std::string_view algorithm,
                     std::vector<uint8_t>& digest) {
    digest.clear();
    const EVP_MD* md = nullptr;
    if (algorithm == "SHA1") {
        md = EVP_sha1();
    } else if (algorithm == "MD5") {
        md = EVP_md5();
    } else if (algorithm == "SHA256") {
        md = EVP_sha256();
    } else if (algorithm != "SM3") {
        return err::kUnknownDigestName;
    }

    // Folders, devices, FIFOs and sockets are refused at once, like a file that is missing.
    platform::FilePtr file = platform::OpenRegularFileForReading(path);
    if (!file) return err::kFileNotOpened;

    if (md == nullptr) {
        usbkey::Sm3 sm3;
        ErrorCode code = ReadPieces(file.get(), [&sm3](std::span<const uint8_t> piece) {
            sm3.Update(piece);
            return true;
        });
        if (code) return code;
        const usbkey::Sm3Digest value = sm3.Final();
        digest.assign(value.begin(), value.end());
        return err::kOk;
    }

    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return err::kGeneral;
    ErrorCode code = ReadPieces(file.get(), [&ctx](std::span<const uint8_t> piece) {
        return EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
    });
    if (code) return code;
    uint8_t value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), value, &length) != 1) return err::kGeneral;
    digest.assign(value, value + length);
    return err::kOk;
}

}  // namespace quilmark::certstore
