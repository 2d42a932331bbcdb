#pragma once
// The service's start-up and end: configuration, log, single instance, then the listener.

namespace quilmark::host {

inline constexpr const char* kInstanceMutexName =
    "orvex QuilmarkServerGM 248BB755-6BD5-4a01-BDBD-98F1162BB910";

// Runs the service; returns the process exit code (the listener may end the process itself
// with codes 1 to 5 on a fatal TLS set-up error).
int RunService(int argc, const char* const* argv);

}  // namespace quilmark::host