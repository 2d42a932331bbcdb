#pragma once
// Where code below the host writes its log lines. The host points the sink at its log writer at
// start-up; until then (and in programs without a host) lines are dropped.

#include <cstdint>
#include <string_view>

namespace quilmark {

using LogSinkFn = void (*)(std::string_view source, std::string_view message, int64_t number);

// Sets the function that receives every line; nullptr drops lines again.
void SetLogSink(LogSinkFn);

// Hands one line to the sink, when there is one.
void LogToSink(std::string_view source, std::string_view message, int64_t number);

}  // namespace quilmark
