// The cost of learning which account owns the client end of an accepted loopback connection,
// the check the service makes before each TLS handshake, against what accepting the connection
// costs anyway (connect, accept and close), with some or many other TCP sockets on the machine.
//   bench_peer_lookup [OTHER_SOCKETS [ROUNDS]]      (defaults 2000 and 2000)
// Prints, for 0 and OTHER_SOCKETS other sockets, microseconds per look-up through the socket
// diagnostics and through /proc/net/tcp (the fall-back), and per connect + accept + close.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "service/platform/peer_account.h"

namespace {

using Clock = std::chrono::steady_clock;

int Listen(sockaddr_in& address) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        listen(fd, 4096) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    return fd;
}

// A connected pair: the client's end and the accepted end.
struct Pair {
    int client = -1;
    int accepted = -1;
};

Pair Connect(int listening, const sockaddr_in& address) {
    Pair pair;
    pair.client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(pair.client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    pair.accepted = accept(listening, nullptr, nullptr);
    return pair;
}

// Whether the look-up `lookup` names this process's account for the accepted end `accepted`.
bool NamesThisAccount(std::optional<uint32_t> (*lookup)(quilmark::platform::ConnectionSocket),
                      int accepted) {
    return lookup(accepted) == quilmark::platform::CurrentAccount();
}

template <typename Work>
double MicrosecondsEach(int rounds, Work work) {
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) work();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
}

void Measure(int listening, const sockaddr_in& address, int others, int rounds) {
    Pair probe = Connect(listening, address);
    bool right = true;
    double diagnostics = MicrosecondsEach(rounds, [&] {
        right = right && NamesThisAccount(quilmark::platform::LoopbackPeerAccount, probe.accepted);
    });
    double table = MicrosecondsEach(rounds / 10 + 1, [&] {
        right = right &&
                NamesThisAccount(quilmark::platform::LoopbackPeerAccountFromTable, probe.accepted);
    });
    double accept = MicrosecondsEach(rounds, [&] {
        Pair pair = Connect(listening, address);
        close(pair.accepted);
        close(pair.client);
    });
    close(probe.accepted);
    close(probe.client);
    if (!right) {
        std::fprintf(stderr, "a look-up named the wrong account\n");
        std::exit(1);
    }
    std::printf(
        "peer lookup with %d other sockets: diagnostics %.1f us, /proc/net/tcp %.1f us, "
        "connect+accept+close %.1f us\n",
        others, diagnostics, table, accept);
}

}  // namespace

int main(int argc, char** argv) {
    const int others = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2000;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    sockaddr_in address{};
    int listening = Listen(address);
    Measure(listening, address, 0, rounds);
    std::vector<Pair> held;
    for (int i = 0; i < others / 2; ++i) held.push_back(Connect(listening, address));
    Measure(listening, address, static_cast<int>(held.size()) * 2, rounds);
    return 0;
}
