#include "service/common/log_sink.h"

#include <atomic>

namespace quilmark {

namespace {
std::atomic<LogSinkFn> currentSink{nullptr};
}  // namespace

void SetLogSink(LogSinkFn sink) {
    currentSink.store(sink);
}

void LogToSink(std::string_view source, std::string_view message, int64_t number) {
    if (LogSinkFn sink = currentSink.load()) sink(source, message, number);
}

}  // namespace quilmark
