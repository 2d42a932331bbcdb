#include "service/certstore/digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "service/common/base64.h"
#include "service/common/object_identifiers.h"
#include "service/platform/crypt/aes_provider.h"
#include "service/platform/crypt/crypt_message.h"
#include "service/platform/crypt/openssl_ptr.h"
#include "service/platform/page_files.h"
#include "service/platform/regular_file.h"
#include "service/sm/sm3.h"

namespace quilmark::certstore {

namespace crypt = platform::crypt;

namespace {

// The file is read up to `size` octets (its size when opened: a file that grows meanwhile is not
// followed) and fed to `feed` 64 KiB at a time, read() straight into one block that stays in the
// processor's cache: through a large stream buffer, which the block was then copied out of, the
// kernel's copy missed the cache and a SHA-256 pass took a third longer than `openssl dgst`.
// Every 16 blocks (a megabyte) the client is asked whether it is still there, which costs a poll
// of its socket.
template <typename Feed>
Status ReadPieces(int fd, uint64_t size, const Abandoned& abandoned, Feed feed) {
    constexpr size_t kBlock = 64 * 1024;
    constexpr unsigned kBlocksPerAsk = 16;
    std::vector<uint8_t> block(kBlock);
    unsigned sinceAsked = 0;
    uint64_t done = 0;
    uint64_t left = size;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, left));
        const ssize_t n = ::read(fd, block.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            return {err::kDigestReadError, std::string("read error: ") + std::strerror(errno)};
        }
        if (n == 0) break;  // the file was cut short meanwhile: what it holds is digested
        if (!feed(std::span<const uint8_t>(block.data(), static_cast<size_t>(n)))) {
            return {err::kGeneral, "the digest refused a piece"};
        }
        done += static_cast<uint64_t>(n);
        left -= static_cast<uint64_t>(n);
        if (left == 0 || !abandoned || ++sinceAsked < kBlocksPerAsk) continue;
        sinceAsked = 0;
        if (abandoned()) {
            return {err::kDigestReadError, "file digest stopped after " + std::to_string(done) +
                                               " octets: the client closed the connection"};
        }
    }
    return Ok();
}

}  // namespace

Result<std::vector<uint8_t>> DigestFile(const std::string& path, std::string_view algorithm,
                                        const Abandoned& abandoned) {
    const EVP_MD* md = nullptr;
    if (algorithm == "SHA1") {
        md = EVP_sha1();
    } else if (algorithm == "MD5") {
        md = EVP_md5();
    } else if (algorithm == "SHA256") {
        md = EVP_sha256();
    } else if (algorithm != "SM3") {
        return {err::kUnknownDigestName, "unknown digest " + std::string(algorithm)};
    }

    // Folders, devices, FIFOs, sockets and files a page may not read are refused at once, like a
    // file that is missing.
    auto opened = platform::OpenRegularFile(path);
    if (!opened.ok()) return opened.failure();
    const platform::UniqueFd file = std::move(opened).value();
    const auto size = platform::OpenFileSize(file.get());
    if (!size) return {err::kFileNotOpened, "the file's size cannot be read"};

    if (md == nullptr) {
        sm::Sm3 sm3;
        Status read =
            ReadPieces(file.get(), *size, abandoned, [&sm3](std::span<const uint8_t> piece) {
                sm3.Update(piece);
                return true;
            });
        if (!read.ok()) return read.failure();
        const sm::Sm3Digest value = sm3.Final();
        return std::vector<uint8_t>(value.begin(), value.end());
    }

    crypt::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        return {err::kGeneral, "the digest cannot be started"};
    }
    Status read = ReadPieces(file.get(), *size, abandoned, [&ctx](std::span<const uint8_t> piece) {
        return EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) == 1;
    });
    if (!read.ok()) return read.failure();
    uint8_t value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), value, &length) != 1) {
        return {err::kGeneral, "the digest cannot be finished"};
    }
    return std::vector<uint8_t>(value, value + length);
}

Result<std::string> HashMessageToBase64(std::string_view digestOid,
                                        std::span<const uint8_t> content) {
    if (digestOid == oid::kSha256) {
        auto provider = crypt::SelectAesProvider(crypt::WindowsGrade());
        if (!provider.ok()) return provider.failure();
    }
    auto digest = crypt::HashMessage(digestOid, content);
    if (!digest.ok()) {
        return {err::kHashMessageFailed, "digest " + std::string(digestOid) + " refused"};
    }
    return Base64Encode(*digest);
}

}  // namespace quilmark::certstore
