// Prints the port on which the user's running service listens, as the port-query control
// reports it to a page; exits 1 (printing -1) when no service is running.
#include <cstdio>

#include "service/host/port_mapping.h"

int main() {
    auto port = quilmark::ReadPublishedPort();
    std::printf("%d\n", port ? *port : -1);
    return port ? 0 : 1;
}
