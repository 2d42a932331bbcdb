#include "service/common/log_sink.h"

#include <atomic>

namespace quilmark {

namespace {
std::atomic<LogSinkFn> installedSink{nullptr};
}

void SetLogSink(LogSinkFn sink) {
    installedSink.store(sink);
}

void LogToSink(std::string_view source, std::string_view message, int64_t number) {
    if (LogSinkFn sink = installedSink.load()) sink(source, message, number);
}

}  // namespace quilmark
