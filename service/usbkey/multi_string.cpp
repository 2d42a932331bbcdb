#include "service/usbkey/multi_string.h"

#include <algorithm>

#include "service/der/der_reader.h"

namespace quilmark::usbkey {

std::vector<std::string> ReadMultiString(std::span<const uint8_t> buffer, size_t reportedSize) {
    der::DerReader reader(buffer.first(std::min(reportedSize, buffer.size())));
    std::vector<std::string> names;
    while (!reader.empty()) {
        std::span<const uint8_t> name;
        if (!reader.GetUntil(0, name)) {
            name = reader.Remaining();
            reader.Skip(name.size());
        }
        if (name.empty()) break;
        names.emplace_back(name.begin(), name.end());
    }
    return names;
}

}  // namespace quilmark::usbkey
