#pragma once
// Digests of files by algorithm name, as "/QMBigFileHash" names them, and of texts by object
// identifier.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/common/result.h"

namespace quilmark::certstore {

// Asked between the pieces of a long piece of work: true once its result is no longer wanted
// (the client that asked for it has gone).
using Abandoned = std::function<bool()>;

// The digest of the file at `path` with "SM3", "SHA1", "MD5" or "SHA256" (compared exactly):
// 32, 20, 16 or 32 octets. An unknown name fails with err::kUnknownDigestName before the file is
// opened; a file that cannot be opened, or that is not a regular file (a folder, a device, a
// FIFO), fails with err::kFileNotOpened at once; a read error with err::kDigestReadError. When
// `abandoned` says so between pieces, the reading stops there with err::kDigestReadError and a
// detail that says how far it came.
Result<std::vector<uint8_t>> DigestFile(const std::string& path, std::string_view algorithm,
                                        const Abandoned& abandoned = {});

// The Base64 text of the digest of `content` under the digest named by its object identifier;
// -20023 when the digest is refused (an identifier that names no digest).
Result<std::string> HashMessageToBase64(std::string_view digestOid,
                                        std::span<const uint8_t> content);

}  // namespace quilmark::certstore
