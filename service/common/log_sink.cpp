#include "service/common/log_sink.h"

#include <atomic>

namespace quilmark {

namespace {
std::atomic<LogSinkFn> sink{nullptr};
}

void SetLogSink(LogSinkFn fn) {
    sink.store(fn);
}

void LogToSink(std::string_view source, std::string_view message, int64_t number) {
    if (LogSinkFn fn = sink.load()) fn(source, message, number);
}

}  // namespace quilmark
