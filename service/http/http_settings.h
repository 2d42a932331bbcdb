#pragma once
// What the front end is given when it is started: the values the host read from its
// configuration and where the front end's log lines go. The front end reads no configuration
// of its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/common/log_sink.h"

namespace quilmark::http {

struct HttpSettings {
    // The access-control value: every reply carries it, and a request naming another origin
    // runs no operation ("*" lets every origin through).
    std::string allowedOrigin;
    // The ports to try, in order; the first that binds on 127.0.0.1 is served and published.
    std::vector<int32_t> ports;
    // The TLS files: the root that issued the server certificate, the certificate, its key
    // (PEM, encrypted with keyPassphrase).
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string keyPassphrase;
    // Receives the front end's own log lines; nullptr drops them.
    LogSinkFn log = nullptr;
    // Stores the bound port where the port-query control finds it; false when it cannot,
    // which ends the listener. nullptr publishes nothing.
    bool (*publishPort)(int32_t port) = nullptr;
};

// One line of the front end with the service's own source name.
inline void LogHttp(const HttpSettings& settings, std::string_view message, int64_t number = 0) {
    if (settings.log != nullptr) settings.log(kServiceLogSource, message, number);
}

}  // namespace quilmark::http