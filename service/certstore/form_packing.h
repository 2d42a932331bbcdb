#pragma once
// The page's form request text and the packed form data that form operations sign and seal.
//
// Form request text: records of a 2-character decimal type (1 a form value, 2 a file path, any
// other type ignored), a 31-character decimal length n and n octets of content, one after the
// other until the text ends.
//
// Packed form data, every number exactly eight decimal digits:
//   forms total (sum of 8 + length over the values), then per value its length and octets;
//   files total (sum of 16 + name length + content length over the files), then per file
//   8 + name length + content length, the name length, the name (UTF-8), the content.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/common/result.h"

namespace quilmark::certstore {

// Form values and file contents together may not exceed this many octets (300 MiB).
inline constexpr uint64_t kFormContentLimit = 314572800;
// The largest number an eight-digit field holds.
inline constexpr uint64_t kPackedNumberLimit = 99999999;

enum FormRecordType : int { kFormValue = 1, kFormFile = 2 };

struct FormRequestRecord {
    int type = 0;
    std::string content;
};

// The records of a form request text, those of unknown type included; -20001 when a record is
// cut short (a header or content running past the end) or announces a negative length.
Result<std::vector<FormRequestRecord>> ReadFormRequestText(std::string_view text);

struct PackedFile {
    std::string name;  // UTF-8 base name
    std::vector<uint8_t> content;
};

struct FormPackage {
    std::vector<std::string> values;
    std::vector<PackedFile> files;
};

// The packed form data of `package`; -20056 when a total or length does not fit its eight
// digits.
Result<std::vector<uint8_t>> WritePackedFormData(const FormPackage& package);

// Takes packed form data apart: the values and files in order. Every number must be eight
// decimal digits, every record must lie within its part, the totals must agree with the
// records and nothing may follow the files; anything else is -20006. No read passes the end.
Result<FormPackage> ReadPackedFormData(std::span<const uint8_t> packed);

}  // namespace quilmark::certstore
