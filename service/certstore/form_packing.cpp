#include "service/certstore/form_packing.h"

#include <cstdio>

#include "service/common/octets.h"
#include "service/common/text_codec.h"
#include "service/der/der_reader.h"

namespace quilmark::certstore {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kTypeWidth = 2;
constexpr size_t kLengthWidth = 31;
constexpr size_t kNumberWidth = 8;

void PutNumber(Bytes& out, uint64_t value) {
    char digits[kNumberWidth + 1];
    std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(value));
    out.insert(out.end(), digits, digits + kNumberWidth);
}

void PutOctets(Bytes& out, std::span<const uint8_t> octets) {
    out.insert(out.end(), octets.begin(), octets.end());
}

// Reads an eight-digit number; false unless all eight are decimal digits.
bool GetNumber(der::DerReader& reader, uint64_t& value) {
    std::span<const uint8_t> digits;
    if (!reader.GetBytes(kNumberWidth, digits)) return false;
    value = 0;
    for (uint8_t digit : digits) {
        if (digit < '0' || digit > '9') return false;
        value = value * 10 + (digit - '0');
    }
    return true;
}

// Takes the part that a total announces: `total` octets into `part`.
bool GetPart(der::DerReader& reader, der::DerReader& part) {
    uint64_t total = 0;
    std::span<const uint8_t> octets;
    if (!GetNumber(reader, total) || !reader.GetBytes(total, octets)) return false;
    part = der::DerReader(octets);
    return true;
}

Failure<ErrorCode> Malformed(const char* why) {
    return {err::kBadPackedForm, std::string("packed form data: ") + why};
}

}  // namespace

Result<std::vector<FormRequestRecord>> ReadFormRequestText(std::string_view text) {
    std::vector<FormRequestRecord> records;
    size_t at = 0;
    while (at < text.size()) {
        if (text.size() - at < kTypeWidth + kLengthWidth) {
            return {err::kGeneral, "a form record header is cut short"};
        }
        int64_t type = ReadDecimal(text.substr(at, kTypeWidth));
        int64_t length = ReadDecimal(text.substr(at + kTypeWidth, kLengthWidth));
        at += kTypeWidth + kLengthWidth;
        if (length < 0 || static_cast<uint64_t>(length) > text.size() - at) {
            return {err::kGeneral, "a form record's content runs past the end"};
        }
        FormRequestRecord record;
        record.type = type == kFormValue || type == kFormFile ? static_cast<int>(type) : 0;
        record.content = std::string(text.substr(at, static_cast<size_t>(length)));
        at += static_cast<size_t>(length);
        records.push_back(std::move(record));
    }
    return records;
}

Result<Bytes> WritePackedFormData(const FormPackage& package) {
    uint64_t formsTotal = 0;
    for (const auto& value : package.values) formsTotal += kNumberWidth + value.size();
    uint64_t filesTotal = 0;
    for (const auto& file : package.files) {
        uint64_t record = kNumberWidth + file.name.size() + file.content.size();
        if (record > kPackedNumberLimit) return {err::kFormTooLarge, "a file too large to pack"};
        filesTotal += kNumberWidth + record;
    }
    if (formsTotal > kPackedNumberLimit || filesTotal > kPackedNumberLimit) {
        return {err::kFormTooLarge, "form data too large to pack"};
    }
    Bytes out;
    out.reserve(2 * kNumberWidth + formsTotal + filesTotal);
    PutNumber(out, formsTotal);
    for (const auto& value : package.values) {
        PutNumber(out, value.size());
        PutOctets(out, AsOctets(value));
    }
    PutNumber(out, filesTotal);
    for (const auto& file : package.files) {
        PutNumber(out, kNumberWidth + file.name.size() + file.content.size());
        PutNumber(out, file.name.size());
        PutOctets(out, AsOctets(file.name));
        PutOctets(out, file.content);
    }
    return out;
}

Result<FormPackage> ReadPackedFormData(std::span<const uint8_t> packed) {
    der::DerReader reader(packed);
    FormPackage package;

    der::DerReader forms;
    if (!GetPart(reader, forms)) return Malformed("the forms part runs past the end");
    while (!forms.empty()) {
        uint64_t length = 0;
        std::span<const uint8_t> value;
        if (!GetNumber(forms, length) || !forms.GetBytes(length, value)) {
            return Malformed("a form value runs past its part");
        }
        package.values.emplace_back(value.begin(), value.end());
    }

    der::DerReader files;
    if (!GetPart(reader, files)) return Malformed("the files part runs past the end");
    while (!files.empty()) {
        der::DerReader record;
        uint64_t nameLength = 0;
        std::span<const uint8_t> name;
        if (!GetPart(files, record) || !GetNumber(record, nameLength) ||
            !record.GetBytes(nameLength, name)) {
            return Malformed("a file record runs past its part");
        }
        std::span<const uint8_t> content = record.Remaining();
        package.files.push_back(
            {std::string(name.begin(), name.end()), Bytes(content.begin(), content.end())});
    }
    if (!reader.empty()) return Malformed("octets after the files part");
    return package;
}

}  // namespace quilmark::certstore
