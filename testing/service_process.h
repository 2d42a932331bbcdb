#pragma once
// Starts the real service program for end-to-end tests: a fresh temporary folder holds a link
// to the program and to the build's x86/ folder of enrolment libraries, its two configuration
// files, TLS material made by tools/make-tls-material.sh, and the per-user profile
// (XDG_DATA_HOME and XDG_RUNTIME_DIR of the service point into it). The user's home, with its
// Downloads folder, is a second temporary folder: a page may have files saved there, never
// below the program's folder. The service listens on a free port chosen here. Stopped and
// removed when the object goes.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace quilmark::testing {

// A TCP port on 127.0.0.1 that nobody listened on a moment ago.
int FindFreePort();

struct ServiceOptions {
    std::string program;    // the built service program (QUILMARK_PROGRAM in tests)
    std::string sourceDir;  // the checkout (QUILMARK_SOURCE_DIR), for tools/make-tls-material.sh
    std::string allowedOrigin = "*";      // value of the access-control file
    std::string passphrase = "40719352";  // written to the port file and used for the key
    std::string extraPortIni;             // appended to the port file as it is
    bool makeTlsMaterial = true;
    // Links the build's x86/ folder (the reference enrolment library) beside the program.
    bool withEnrollLibrary = true;
    // A program the service is started through, with its arguments (for example setpriv with
    // options); it must end by running the program it is given. Empty: started directly.
    std::vector<std::string> launcher;
    // Starts the service naming LibraryList() as its list of loadable libraries, as a
    // development run does; without, it goes by the installed list only.
    bool namesLibraryList = true;
};

class ServiceProcess {
  public:
    explicit ServiceProcess(ServiceOptions options);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Writes the folder: the program link, the configuration files and the TLS material (the
    // first call only; Start calls it). False when that failed.
    bool Prepare();
    // Writes the folder (the first call only) and starts the program. Returns true once the
    // service logs that it accepts connections; false when it ended or did not get there in
    // time, a generous limit by default (see WaitExit and LogText).
    bool Start(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Ends the program (SIGTERM, then SIGKILL after a second) and waits for it.
    void Stop();
    // The exit code once the program has ended on its own (also during Start) within `limit`;
    // nullopt otherwise.
    std::optional<int> WaitExit(std::chrono::milliseconds limit);
    pid_t pid() const { return pid_; }

    int port() const { return port_; }
    // The folder with the program, its files, cert/ and the profile.
    const std::string& directory() const { return dir_; }
    // The user's home (HOME of the service) and its download folder, made at the first Start.
    const std::string& home() const { return home_; }
    std::string DownloadFolder() const { return home_ + "/Downloads"; }
    // The list of loadable libraries the service is started with (namesLibraryList): beside the
    // program, where no request may write.
    std::string LibraryList() const { return dir_ + "/OrvexQuilmarkLibraries.ini"; }
    std::string CaFile() const { return dir_ + "/cert/serverroot.pem"; }
    // "https://127.0.0.1:PORT" followed by `target`.
    std::string Url(const std::string& target) const;
    // Every line of the service's log so far, files in ring order.
    std::string LogText() const;
    // What the program wrote to standard error.
    std::string StandardError() const;
    // Runs curl -sS --cacert CaFile() with `args` (add "-i" for the headers).
    ProgramResult Curl(const std::vector<std::string>& args) const;

  private:
    ServiceOptions options_;
    std::string dir_;
    std::string home_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool prepared_ = false;
    std::optional<int> exitCode_;
};

}  // namespace quilmark::testing
