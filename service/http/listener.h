#pragma once
// The TLS listener: loads cert/ next to the program, binds 127.0.0.1 on the first free
// configured port, publishes it and serves one connection at a time.

#include <cstdint>

namespace quilmark {

// Runs for the life of the service; returns -1 only when it cannot serve at all. A fatal TLS
// set-up error ends the process with exit codes 1 to 5.
int32_t RunListener();

}  // namespace quilmark
