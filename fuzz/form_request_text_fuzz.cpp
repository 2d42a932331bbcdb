// The form request text reader over arbitrary input: records cover the text exactly, in order,
// or the text is refused as cut short.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/certstore/form_packing.h"

using namespace quilmark;

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto records = certstore::ReadFormRequestText(text);
    if (!records.ok()) {
        Check(records.code() == err::kGeneral);
        return 0;
    }
    size_t covered = 0;
    for (const auto& record : *records) {
        Check(record.type == 0 || record.type == certstore::kFormValue ||
              record.type == certstore::kFormFile);
        covered += 33;
        Check(text.substr(covered, record.content.size()) == record.content);
        covered += record.content.size();
    }
    Check(covered == size);
    return 0;
}
