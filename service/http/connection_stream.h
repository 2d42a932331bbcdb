#pragma once
// The byte stream of one connection as the worker sees it: the TLS connection in the service
// (tls_stream.h), an in-memory script in tests and fuzzing. The stream keeps the connection's
// time limits: a read waits at most the receive wait and never past the request's deadline, a
// write gives up after the send time limit.

#include <cstddef>
#include <span>
#include <string_view>

namespace quilmark {

enum class ReadStatus {
    kData,      // bytes arrived
    kQuiet,     // the receive wait ended without a byte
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
    // Reads what has arrived into `buffer`, waiting for the first byte as the status says.
    virtual ReadResult Read(std::span<char> buffer) = 0;
    // Writes all of `bytes`; false when the connection failed or the time limit passed.
    virtual bool Write(std::string_view bytes) = 0;
    // True once the client has closed its side or reset the connection; asked while a long
    // operation runs. Without waiting.
    virtual bool ClientClosed() const { return false; }
};

}  // namespace quilmark
