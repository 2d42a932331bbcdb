#pragma once
// The end of the TLS material's validity, checked when the service starts and when it takes
// renewed material: a certificate past its end makes every page's connection fail, so the log
// and the user are told before that and when it has happened.

#include <string>

namespace quilmark::host {

// Logs the end of the server certificate `certFile` and of the local root `caFile`; one that has
// ended, or ends within 30 days, is also told on standard error with what to do.
void CheckTlsMaterialEnd(const std::string& certFile, const std::string& caFile);

// Starts the thread that takes renewed TLS material on SIGHUP (the launcher sends it after a
// renewal). Call before any other thread exists: it blocks the signal for the whole process.
void StartTlsReloadOnHangup(std::string certFile, std::string caFile);

}  // namespace quilmark::host