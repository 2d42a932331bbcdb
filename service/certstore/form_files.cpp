#include "service/certstore/form_files.h"

#include <cstdio>

#include "service/common/text_codec.h"
#include "service/platform/code_page.h"
#include "service/platform/known_folders.h"
#include "service/platform/page_files.h"
#include "service/platform/regular_file.h"

namespace quilmark::certstore {

using platform::FileSystemName;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxPathLength = 256;
// The separator of the platform's paths.
constexpr char kSeparator = '/';

// The name of a file that may be written into or taken from the cache folder; "" when none.
std::string CacheName(const std::string& utf8Name) {
    std::optional<std::string> name = FileSystemName(LastPathComponent(utf8Name));
    if (!name || *name == "." || *name == "..") return "";
    return *name;
}

// Reads the file a form record names, checking it against the running totals first.
Result<PackedFile> ReadFormFile(const std::string& utf8Path, uint64_t& contentTotal,
                                uint64_t& filesTotal) {
    std::optional<std::string> fileSystemPath = FileSystemName(utf8Path);
    if (!fileSystemPath) return {err::kFileNotOpened, "the path is not UTF-8"};
    const std::string& path = *fileSystemPath;
    if (path.empty() || path.size() > kMaxPathLength) {
        return {err::kFormPathLength, "a form file path of " + std::to_string(path.size())};
    }
    // A small stream buffer: the file is read whole, once.
    auto opened = platform::OpenRegularFileForReading(path, 1 << 16);
    if (!opened.ok()) return opened.failure();
    platform::FilePtr file = std::move(opened).value();
    if (platform::HeldForWritingByAnotherProcess(file.get())) {
        return {err::kFileInUse, "another process holds a write lock on the file"};
    }
    size_t slash = path.rfind(kSeparator);
    if (slash == std::string::npos) return {err::kFileNotOpened, "a form path without a folder"};
    std::string name = path.substr(slash + 1);
    auto size = platform::OpenFileSize(file.get());
    if (!size) return {err::kFileInfoUnreadable, "the file's size cannot be read"};
    if (*size == 0) return {err::kFileEmpty, "an empty file"};

    contentTotal += *size;
    filesTotal += 16 + name.size() + *size;
    if (contentTotal > kFormContentLimit || filesTotal > kPackedNumberLimit) {
        return {err::kFormTooLarge, "form values and files too large"};
    }
    PackedFile packed{std::move(name), Bytes(static_cast<size_t>(*size))};
    if (std::fread(packed.content.data(), 1, packed.content.size(), file.get()) !=
        packed.content.size()) {
        return {err::kFileInfoUnreadable, "the file changed or failed while read"};
    }
    return packed;
}

void AppendMember(std::string& json, const char* name, const std::string& value) {
    json += ",\"";
    json += name;
    json += "\":\"";
    json += value;
    json += '"';
}

// [{"<member>":"<value encoded twice>"},...] encoded twice.
template <typename Items, typename Text>
std::string EncodedArray(const Items& items, const char* member, Text text) {
    std::string array = "[";
    for (const auto& item : items) {
        if (array.size() > 1) array += ',';
        array += "{\"";
        array += member;
        array += "\":\"" + PercentEncodeTwice(text(item)) + "\"}";
    }
    array += ']';
    return PercentEncodeTwice(array);
}

}  // namespace

std::string LastPathComponent(std::string_view name) {
    size_t slash = name.rfind(kSeparator);
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

Result<Bytes> PackFormRequest(std::string_view requestText) {
    if (requestText.empty()) return {err::kGeneral, "no form request text"};
    auto records = ReadFormRequestText(requestText);
    if (!records.ok()) return records.failure();
    FormPackage package;
    uint64_t contentTotal = 0;
    uint64_t formsTotal = 0;
    uint64_t filesTotal = 0;
    for (auto& record : *records) {
        if (record.type == kFormValue && !record.content.empty()) {
            contentTotal += record.content.size();
            formsTotal += 8 + record.content.size();
            if (contentTotal > kFormContentLimit || formsTotal > kPackedNumberLimit) {
                return {err::kFormTooLarge, "form values and files too large"};
            }
            package.values.push_back(std::move(record.content));
        } else if (record.type == kFormFile) {
            auto file = ReadFormFile(record.content, contentTotal, filesTotal);
            if (!file.ok()) return file.failure();
            package.files.push_back(std::move(file).value());
        }
    }
    return WritePackedFormData(package);
}

Result<FormPackage> UnpackIntoCache(std::span<const uint8_t> packed, const std::string& cacheDir) {
    auto package = ReadPackedFormData(packed);
    if (!package.ok() || package->files.empty()) return package;
    if (cacheDir.empty() || !platform::MakeFolders(cacheDir, 0700) ||
        !platform::RemoveFilesIn(cacheDir).ok()) {
        return {err::kCacheWriteFailed, "the cache folder cannot be made ready"};
    }
    for (const PackedFile& file : package->files) {
        std::string name = CacheName(file.name);
        if (name.empty()) return {err::kCacheWriteFailed, "a file name that names no file"};
        if (!platform::WriteWholeFile(cacheDir + "/" + name, file.content).ok()) {
            return {err::kCacheWriteFailed, "a file cannot be written to the cache folder"};
        }
    }
    return package;
}

std::string UnpackingReply(const FormPackage& package, const std::string& signerDn,
                           const std::string& recipientDn) {
    std::string json = "[{\"errorCode\":\"0\"";
    if (!package.values.empty()) {
        AppendMember(json, "FormTotal",
                     EncodedArray(package.values, "FormValue", [](const std::string& value) {
                         // A value is shown up to its first zero octet.
                         return std::string_view(value).substr(0, value.find('\0'));
                     }));
    }
    if (!package.files.empty()) {
        AppendMember(json, "FileNameTotal",
                     EncodedArray(package.files, "FileNameValue", [](const PackedFile& file) {
                         return std::string_view(file.name);
                     }));
    }
    if (!signerDn.empty()) AppendMember(json, "SigncertDN", signerDn);
    if (!recipientDn.empty()) AppendMember(json, "EncryptcertDN", recipientDn);
    json += "}]";
    return json;
}

Status MoveCachedFile(const std::string& cacheDir, const std::string& name,
                      const std::string& destination) {
    std::string source = CacheName(name);
    if (source.empty() || cacheDir.empty()) {
        return {err::kCacheWriteFailed, "the file name names no file of the cache folder"};
    }
    std::optional<std::string> target = FileSystemName(destination);
    if (!target) return {err::kCacheWriteFailed, "the destination is not valid UTF-8"};
    if (platform::FileStatus moved = platform::MoveFileForPage(cacheDir + "/" + source, *target);
        !moved.ok()) {
        return {err::kCacheWriteFailed, moved.detail()};
    }
    return Ok();
}

}  // namespace quilmark::certstore
