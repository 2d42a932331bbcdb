#pragma once
// The byte stream of one connection as ServeRequest sees it: an in-memory script in tests and
// fuzzing (the service's TLS connections are read by the event loop, connection_loop.h). A
// stream keeps the connection's time limits: a read waits at most what it is told and never
// past the request's deadline.

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

namespace quilmark::http {

using SteadyClock = std::chrono::steady_clock;

// The time limits of one connection.
struct ConnectionLimits {
    // A request whose end only a pause can tell (a POST without a length, an OPTIONS request, a
    // body longer than announced) ends when nothing arrives for this long.
    std::chrono::milliseconds receiveWait{500};
    // A head or an announced body that is still arriving may pause this long between bytes; a
    // connection that brings nothing for longer is cut. A busy machine can hold an honest client
    // for a second or more.
    std::chrono::milliseconds stall{std::chrono::seconds(10)};
    // From the accept to the end of the TLS handshake: an idle connection is closed then.
    std::chrono::milliseconds handshake{std::chrono::seconds(10)};
    // From the accept to the last byte of the request: a slow sender is cut off then. It also
    // bounds the discarding of a refused request's body.
    std::chrono::milliseconds request{std::chrono::seconds(30)};
    // For the reply: a client that does not read it is given up then.
    std::chrono::milliseconds send{std::chrono::seconds(30)};
};

inline constexpr ConnectionLimits kConnectionLimits{};

enum class ReadStatus {
    kData,      // bytes arrived
    kQuiet,     // the wait the reader asked for ended without a byte
    kClosed,    // the client closed the connection
    kFailed,    // the connection failed (a reset, a TLS error)
    kDeadline,  // the request's deadline has passed
};

struct ReadResult {
    size_t count = 0;  // bytes stored, also with a status other than kData
    ReadStatus status = ReadStatus::kData;
};

class ConnectionStream {
  public:
    virtual ~ConnectionStream() = default;
    // Reads what has arrived into `buffer`, waiting at most `wait` for the first byte (kQuiet
    // when none came), never past the request's deadline.
    virtual ReadResult Read(std::span<char> buffer, std::chrono::milliseconds wait) = 0;
    // Writes all of `bytes`; false when the connection failed or the time limit passed.
    virtual bool Write(std::string_view bytes) = 0;
};

}  // namespace quilmark::http