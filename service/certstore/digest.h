#pragma once
// Digests of files by algorithm name, as "/QMBigFileHash" names them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/common/error_code.h"

namespace quilmark::certstore {

// The digest of the file at `path` with "SM3", "SHA1", "MD5" or "SHA256" (compared exactly):
// 32, 20, 16 or 32 octets. An unknown name fails with err::kUnknownDigestName before the file is
// opened; a file that cannot be opened, or that is not a regular file (a folder, a device, a
// FIFO), fails with err::kFileNotOpened at once; a read error with err::kDigestReadError.
ErrorCode DigestFile(const std::string& path, std::string_view algorithm,
                     std::vector<uint8_t>& digest);

}  // namespace quilmark::certstore
