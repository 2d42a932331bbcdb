#include "testing/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace quilmark::testing {

using http::ReadStatus;

http::ReadResult MemoryStream::Read(std::span<char> buffer, std::chrono::milliseconds) {
    if (step_ >= steps_.size()) return {0, ReadStatus::kClosed};
    const StreamStep& step = steps_[step_];
    switch (step.kind) {
        case StreamStep::Kind::kBytes: {
            size_t count = std::min(buffer.size(), step.bytes.size() - offset_);
            std::memcpy(buffer.data(), step.bytes.data() + offset_, count);
            offset_ += count;
            if (offset_ >= step.bytes.size()) {
                ++step_;
                offset_ = 0;
            }
            return {count, ReadStatus::kData};
        }
        case StreamStep::Kind::kQuiet:
            ++step_;
            return {0, ReadStatus::kQuiet};
        case StreamStep::Kind::kClose:
            step_ = steps_.size();
            return {0, ReadStatus::kClosed};
        case StreamStep::Kind::kReset:
            step_ = steps_.size();
            return {0, ReadStatus::kFailed};
        case StreamStep::Kind::kDeadline:
            step_ = steps_.size();
            return {0, ReadStatus::kDeadline};
    }
    return {0, ReadStatus::kFailed};
}

bool MemoryStream::Write(std::string_view bytes) {
    written_.append(bytes);
    return true;
}

}  // namespace quilmark::testing
