#include "service/certstore/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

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
// followed) and fed to `feed` 64000 octets at a time; every 16 batches (about a megabyte) the
// client is asked whether it is still there, which costs a poll of its socket. One read per
// batch: the stream's buffer already makes the reads large, and a read per 1000 octets cost more
// than the digest of them.
template <typename Feed>
Status ReadPieces(std::FILE* file, uint64_t size, const Abandoned& abandoned, Feed feed) {
    constexpr size_t kBatch = 64000;
    constexpr unsigned kBatchesPerAsk = 16;
    std::vector<uint8_t> batch(kBatch);
    unsigned sinceAsked = 0;
    uint64_t done = 0;
    uint64_t left = size;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBatch, left));
        const size_t n = std::fread(batch.data(), 1, want, file);
        if (n > 0 && !feed(std::span<const uint8_t>(batch.data(), n))) {
            return {err::kGeneral, "the digest refused a piece"};
        }
        done += n;
        left -= n;
        if (n < want) break;
        if (left == 0 || !abandoned || ++sinceAsked < kBatchesPerAsk) continue;
        sinceAsked = 0;
        if (abandoned()) {
            return {err::kDigestReadError, "file digest stopped after " + std::to_string(done) +
                                               " octets: the client closed the connection"};
        }
    }
    if (std::ferror(file)) return {err::kDigestReadError, "read error"};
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
    auto opened = platform::OpenRegularFileForReading(path);
    if (!opened.ok()) return opened.failure();
    platform::FilePtr file = std::move(opened).value();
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
