#pragma once
// Where code below the front end writes its log lines. The host installs its log writer here at
// start-up; until then (and in tests that install nothing) lines are dropped, as a log that
// cannot be written drops them.

#include <cstdint>
#include <string_view>

namespace quilmark {

using LogSinkFn = void (*)(std::string_view source, std::string_view message, int64_t number);

// Installs `sink` for every later line; nullptr drops lines. Set once at start-up, before any
// request is served.
void SetLogSink(LogSinkFn sink);

// Writes one line through the installed sink (source, message, number as the log formats them).
void LogToSink(std::string_view source, std::string_view message, int64_t number);

// The source name of the service's own lines.
inline constexpr std::string_view kServiceLogSource = "OrvexQuilmarkCNG";

}  // namespace quilmark
