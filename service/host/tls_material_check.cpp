/*
 * Reads the server certificate and the local root as PEM, logs when each ends, and tells the user
 * when one has ended or ends within 30 days. StartTlsReloadOnHangup blocks SIGHUP in the calling
 * thread and starts a detached thread that waits for it. On each hangup that thread calls
 * ReloadTlsContext and repeats the end check only when the reload succeeds. New threads inherit
 * the signal mask, so this must run before the listener's threads start.
 */
#include "service/host/tls_material_check.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

#include "service/common/user_message.h"
#include "service/host/log_writer.h"
#include "service/http/listener.h"
#include "service/platform/crypt/openssl_ptr.h"

namespace quilmark::host {

namespace crypt = platform::crypt;

namespace {

constexpr int kRenewalDays = 30;

crypt::X509Ptr ReadCertificate(const std::string& path) {
    // The file is closed with fclose on every return, including after a failed read.
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return nullptr;
    // Null when the file holds no readable certificate; CheckOne then reports nothing.
    return crypt::X509Ptr(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
}

// "2029-03-01 10:00:00 UTC", or "" when the time cannot be read.
std::string TimeText(const ASN1_TIME* time) {
    struct tm parts {};
    if (ASN1_TIME_to_tm(time, &parts) != 1) return "";
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

void CheckOne(const std::string& what, const std::string& path) {
    crypt::X509Ptr certificate = ReadCertificate(path);
    if (!certificate) return;  // the listener says why it cannot use the file
    const ASN1_TIME* end = X509_get0_notAfter(certificate.get());
    int days = 0, seconds = 0;
    // A null first time means now, so days and seconds run from now to the end. For example, an
    // end 10 days and 2 hours ahead gives days 10 and seconds 7200, which falls under the 30-day
    // warning.
    if (ASN1_TIME_diff(&days, &seconds, nullptr, end) != 1) return;
    const std::string when = TimeText(end);
    // Both parts zero or either negative means the end is now or already past.
    if (days < 0 || seconds < 0 || (days == 0 && seconds == 0)) {
        LogService("TLS " + what + " expired " + when);
        TellUser("the " + what + " " + path + " ended on " + when +
                 ": browsers refuse the service's connections; start it through quilmark-service, "
                 "which renews the material, or make new material with make-tls-material.sh");
    } else if (days < kRenewalDays) {
        LogService("TLS " + what + " ends " + when);
        TellUser("the " + what + " " + path + " ends on " + when +
                 "; start the service through quilmark-service, which renews the material, or "
                 "make new material with make-tls-material.sh");
    } else {
        LogService("TLS " + what + " valid until " + when);
    }
}

}  // namespace

void CheckTlsMaterialEnd(const std::string& certFile, const std::string& caFile) {
    CheckOne("server certificate", certFile);
    CheckOne("local root", caFile);
}

void StartTlsReloadOnHangup(std::string certFile, std::string caFile) {
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    // Blocked before the thread exists, so the thread inherits the mask and sigwait takes each
    // hangup instead of its default action ending the process.
    pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
    try {
        std::thread([hangup, certFile = std::move(certFile), caFile = std::move(caFile)] {
            for (;;) {
                int signal = 0;
                // A failed wait simply waits again; the thread never leaves this loop.
                if (sigwait(&hangup, &signal) != 0) continue;
                LogService("TLS material reload requested");
                if (http::ReloadTlsContext()) {
                    LogService("TLS material reloaded");
                    CheckTlsMaterialEnd(certFile, caFile);
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread a hangup stays blocked: renewed material is taken at the next start.
        LogService("TLS material reload thread could not be started");
    }
}

}  // namespace quilmark::host
