#pragma once
// The named 128-byte block through which the service tells the port-query control on which
// port it listens: a 32-bit little-endian signed integer at offset 0, then 124 zero bytes.
// The writer is the service; the control and quilmark-port only read. This header is shared
// with control/ and tools/.

#include <cstdint>
#include <optional>
#include <string>

namespace quilmark::platform {

inline constexpr const char* kPortMappingName = "Orvex-Sign-32F01002-087C-445b-A84D-DF2489B5F817";
inline constexpr size_t kPortMappingSize = 128;

class PortMapping {
  public:
    // The process-wide block of the service.
    static PortMapping& Instance();

    // The block's view, created on first use; nullptr when it cannot be created or mapped.
    uint8_t* Map();

    // Maps the block and stores `port` at offset 0; false when the block cannot be had, with
    // Problem() saying why.
    bool Publish(int32_t port);

    // Why the block could not be had: a sentence naming it ("" when it could).
    const std::string& Problem() const;

    // Removes the block (also done at exit and on SIGTERM, SIGINT, SIGHUP).
    void Release();
};

// Reads the port of a running service; nullopt when no live service has published one, or when
// the block is not the user's own (made by another account, or readable by others), in which
// case `refusal` (when given) says so: a squatter's port is never reported.
std::optional<int32_t> ReadPublishedPort(std::string* refusal = nullptr);

}  // namespace quilmark::platform
