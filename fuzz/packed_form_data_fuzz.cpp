// The packed form data reader over arbitrary input: it either refuses with the one code for a
// layout it cannot take apart, or gives values and files whose packing is the input again.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "service/certstore/form_packing.h"

using namespace quilmark;

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    auto package = certstore::ReadPackedFormData(input);
    if (!package.ok()) {
        Check(package.code() == err::kBadPackedForm);
        return 0;
    }
    // The reader is strict: what it accepts is exactly what the writer makes of the result.
    auto packed = certstore::WritePackedFormData(*package);
    Check(packed.ok());
    Check(std::vector<uint8_t>(input.begin(), input.end()) == *packed);
    return 0;
}
