#pragma once
// The TLS listener: loads the TLS files it is given, binds 127.0.0.1 on the first free port of
// its list, publishes it and serves its connections (connection_loop.h).

#include <cstdint>

#include "service/http/http_settings.h"

namespace quilmark {

// Runs for the life of the service; returns -1 only when it cannot serve at all. A fatal TLS
// set-up error ends the process with exit codes 1 to 5.
int32_t RunListener(const HttpSettings& settings);

}  // namespace quilmark
