/*
 * Publishes the service's port through one shared block, created lazily by a function-local
 * static, and reads it back for other programs. The port is written and read byte by byte as
 * little-endian, so the layout does not depend on the machine's byte order.
 */
#include "service/platform/port_mapping.h"

#include "service/platform/shared_block.h"

namespace quilmark::platform {

namespace {

platform::SharedBlockWriter& Block() {
    static platform::SharedBlockWriter block(kPortMappingName, kPortMappingSize);
    return block;
}

}  // namespace

PortMapping& PortMapping::Instance() {
    static PortMapping mapping;
    return mapping;
}

uint8_t* PortMapping::Map() {
    return Block().Map();
}

bool PortMapping::Publish(int32_t port) {
    uint8_t* view = Map();
    if (!view) return false;
    uint32_t value = static_cast<uint32_t>(port);
    // Byte i holds bits 8i to 8i+7: port 8080 (0x1F90) is stored as 0x90, 0x1F, 0, 0.
    for (int i = 0; i < 4; ++i) view[i] = static_cast<uint8_t>(value >> (8 * i));
    return true;
}

const std::string& PortMapping::Problem() const {
    return Block().Problem();
}

void PortMapping::Release() {
    Block().Release();
}

std::optional<int32_t> ReadPublishedPort(std::string* refusal) {
    auto bytes = platform::ReadSharedBlock(kPortMappingName, kPortMappingSize, refusal);
    if (!bytes) return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>((*bytes)[i]) << (8 * i);
    return static_cast<int32_t>(value);
}

}  // namespace quilmark::platform
