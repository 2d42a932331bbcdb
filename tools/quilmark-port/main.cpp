// Prints the port on which the user's running service listens, as the port-query control
// reports it to a page; says "not running" and exits 1 when no service is running, and says on
// standard error when the published block is not the user's own.
#include <cstdio>
#include <cstring>
#include <string>

#include "service/common/version.h"
#include "service/platform/port_mapping.h"

namespace {

constexpr const char* kUsage =
    "usage: quilmark-port [--help | --version]\n"
    "Prints the port on which the current user's signing service listens on 127.0.0.1, as the\n"
    "browser control reports it to a page. Exits 1, saying \"not running\", when no service of\n"
    "this user (of this XDG_DATA_HOME) is running.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("quilmark-port (Orvex Quilmark) %s\n", QUILMARK_VERSION);
            return 0;
        }
        std::fprintf(stderr, "quilmark-port: unknown argument %s\n%s", argv[1], kUsage);
        return 2;
    }
    std::string refusal;
    auto port = quilmark::platform::ReadPublishedPort(&refusal);
    if (!refusal.empty()) std::fprintf(stderr, "quilmark-port: %s\n", refusal.c_str());
    if (!port) {
        std::fputs(
            "quilmark-port: not running (no signing service of this user publishes a port)\n",
            stderr);
        return 1;
    }
    std::printf("%d\n", *port);
    return 0;
}
