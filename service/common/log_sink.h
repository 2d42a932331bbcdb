#pragma once
// A seam between the code that has something to log and the host's log writer: lower layers
// call LogToSink, the host installs the writer at start-up. Without a sink nothing is logged.

#include <cstdint>
#include <string_view>

namespace quilmark {

using LogSinkFn = void (*)(std::string_view source, std::string_view message, int64_t number);

void SetLogSink(LogSinkFn sink);
void LogToSink(std::string_view source, std::string_view message, int64_t number);

}  // namespace quilmark
