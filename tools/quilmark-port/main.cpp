// Prints the port on which the user's running service listens, as the port-query control
// reports it to a page; exits 1 (printing -1) when no service is running, and says on standard
// error when the published block is not the user's own.
#include <cstdio>
#include <string>

#include "service/host/port_mapping.h"

int main() {
    std::string refusal;
    auto port = quilmark::ReadPublishedPort(&refusal);
    if (!refusal.empty()) std::fprintf(stderr, "quilmark-port: %s\n", refusal.c_str());
    std::printf("%d\n", port ? *port : -1);
    return port ? 0 : 1;
}
