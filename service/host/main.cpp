#include <cstdio>
#include <cstring>

#include "service/common/version.h"
#include "service/host/startup.h"

namespace {

constexpr const char* kUsage =
    "usage: DravikPersonalQuilmarkCNG [--help | --version]\n"
    "The local HTTPS signing service for internet-banking web pages. Started without arguments,\n"
    "it reads OrvexQuilmarkCNGPort.ini, OrvexQuilmarkCNGAccessControl.ini and cert/ beside the\n"
    "program, listens on 127.0.0.1 on the first free port the port file names, and serves until\n"
    "it is ended; SIGHUP makes it take renewed TLS material from cert/. The installed service is\n"
    "started for each user by quilmark-service.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("DravikPersonalQuilmarkCNG (Orvex Quilmark) %s\n", QUILMARK_VERSION);
            return 0;
        }
        std::fprintf(stderr, "DravikPersonalQuilmarkCNG: unknown argument %s\n%s", argv[1], kUsage);
        return 2;
    }
    return quilmark::RunService(argc, argv);
}
