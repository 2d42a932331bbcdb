/*
 * Handles the command line before the service starts. It looks only at the first argument and
 * ignores any later ones. "--help" and "--version" print to standard output and end with 0. Any
 * other argument prints an error and the usage to standard error and ends with 2. With no
 * arguments, RunService's result becomes the exit code.
 */
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "service/common/version.h"
#include "service/host/startup.h"

namespace {

constexpr std::string_view kUsage =
    "usage: DravikPersonalQuilmarkCNG [--help | --version]\n"
    "The local HTTPS signing service for internet-banking web pages. Started without arguments,\n"
    "it reads OrvexQuilmarkCNGPort.ini, OrvexQuilmarkCNGAccessControl.ini and cert/ beside the\n"
    "program, listens on 127.0.0.1 on the first free port the port file names, and serves until\n"
    "it is ended; SIGHUP makes it take renewed TLS material from cert/. The installed service is\n"
    "started for each user by quilmark-service.\n";

// Written with write(2): the C library's stdout and stderr objects, used from the program's own
// code, would be copied into it and show in its dynamic symbol table.
void Print(int fd, std::string_view text) {
    // Loops because write may take only part of the text; a failed or zero-byte write ends it, so
    // the rest is dropped rather than retried.
    while (!text.empty()) {
        ssize_t written = write(fd, text.data(), text.size());
        if (written <= 0) return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") == 0) {
            Print(STDOUT_FILENO, kUsage);
            return 0;
        }
        if (std::strcmp(argv[1], "--version") == 0) {
            Print(STDOUT_FILENO, std::string("DravikPersonalQuilmarkCNG (Orvex Quilmark) ") +
                                     QUILMARK_VERSION + "\n");
            return 0;
        }
        Print(STDERR_FILENO, std::string("DravikPersonalQuilmarkCNG: unknown argument ") + argv[1] +
                                 "\n" + std::string(kUsage));
        return 2;
    }
    // argc and argv are passed on because RunService derives the program directory from them,
    // where it looks for both configuration files and cert/.
    return quilmark::host::RunService(argc, argv);
}
