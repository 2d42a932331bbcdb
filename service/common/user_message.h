#pragma once
// What the service tells the person who started it, on standard error: one sentence per event
// that keeps it from serving (what failed, which file or port, what to do), beside the log line
// that records the same event for the log's readers.

#include <string_view>

namespace quilmark {

// Writes "DravikPersonalQuilmarkCNG: <sentence>" and a line end to standard error.
void TellUser(std::string_view sentence);

}  // namespace quilmark
