#pragma once
// The TLS listener: loads the TLS files it is given, binds 127.0.0.1 on the first free port of
// its list, publishes it and serves its connections (connection_loop.h).

#include <cstdint>

#include "service/http/http_settings.h"

namespace quilmark::http {

// Runs for the life of the service; returns -1 only when it cannot serve at all. A fatal TLS
// set-up error ends the process with exit codes 1 to 5.
int32_t RunListener(const HttpSettings& settings);

// Makes the server context again from the TLS files the running listener was started with and
// serves it to every connection accepted from now on (renewed material, without a restart);
// connections already accepted keep the old one. False, with a log line and a sentence on
// standard error, when the files cannot be used: the old context is then served on.
bool ReloadTlsContext();

}  // namespace quilmark::http