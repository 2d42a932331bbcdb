#pragma once
// The files of form operations: packing a form request text together with the local files it
// names, and writing the files of unpacked form data into the cache folder.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/certstore/form_packing.h"
#include "service/common/result.h"

namespace quilmark::certstore {

// Packs a form request text (-20001 when empty or cut short): form values (empty ones are
// dropped) and the files the type-2 records name, each read whole. A path must be 1 to 256
// octets in the ANSI code page (-20092); a file that cannot be opened or is not a regular file
// gives -20089, one that another process holds a write lock on -20060, a path without "/"
// -20089, a size that cannot be read -20090, an empty file -20091. Values and contents together
// above 300 MiB, or totals that do not fit their eight digits, give -20056, checked before a
// file is read.
Result<std::vector<uint8_t>> PackFormRequest(std::string_view requestText);

// Takes packed form data apart (-20006) and, when it carries files, empties `cacheDir`
// (creating it when missing) and writes each file there under the last "/"-component of its
// name; a name that is empty, "." or "..", or any write failure, gives -20093.
Result<FormPackage> UnpackIntoCache(std::span<const uint8_t> packed, const std::string& cacheDir);

// The last "/"-separated component of `name`.
std::string LastPathComponent(std::string_view name);

// The unpacking reply: [{"errorCode":"0" then "FormTotal", "FileNameTotal", "SigncertDN",
// "EncryptcertDN" where they have something to say}]. `signerDn` and `recipientDn` are taken as
// they are (already encoded for the page).
std::string UnpackingReply(const FormPackage& package, const std::string& signerDn,
                           const std::string& recipientDn);

// Moves the cached file named by the last component of `name` to `destination` (UTF-8 both),
// only where a page may write (platform::MoveFileForPage): below the download folder, never a
// hidden name, never a folder of the service's own, no link followed. -20093, with the rule
// that refused it, when nothing was moved (names "", "." and ".." move nothing).
Status MoveCachedFile(const std::string& cacheDir, const std::string& name,
                      const std::string& destination);

}  // namespace quilmark::certstore
