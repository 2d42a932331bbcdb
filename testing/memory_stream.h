#pragma once
// A connection scripted in memory for tests and fuzzing of the worker: pieces of request bytes,
// and how reading goes on after them (a receive wait that ends, a close, a reset, the deadline).
// What the worker writes is kept.

#include <string>
#include <vector>

#include "service/http/connection_stream.h"

namespace quilmark::testing {

struct StreamStep {
    enum class Kind { kBytes, kQuiet, kClose, kReset, kDeadline };
    Kind kind = Kind::kBytes;
    std::string bytes;  // kBytes: what arrives, handed out in reads of at most the buffer's size
};

class MemoryStream : public http::ConnectionStream {
  public:
    explicit MemoryStream(std::vector<StreamStep> steps) : steps_(std::move(steps)) {}

    // The next step: its bytes (as many as fit), or the status it stands for. After the script
    // the client has closed.
    http::ReadResult Read(std::span<char> buffer, std::chrono::milliseconds wait) override;
    bool Write(std::string_view bytes) override;

    const std::string& written() const { return written_; }

  private:
    std::vector<StreamStep> steps_;
    size_t step_ = 0;
    size_t offset_ = 0;  // in the bytes of the current step
    std::string written_;
};

}  // namespace quilmark::testing
