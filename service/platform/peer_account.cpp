#include "service/platform/peer_account.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "service/platform/unique_fd.h"

namespace quilmark::platform {

namespace {

// A TCP socket as the kernel lists it: its owner, and the inode of the socket file that a
// process holds (0 once no process holds it: closed and lingering, or in TIME_WAIT, where the
// kernel reports uid 0 whoever made it).
struct SocketEntry {
    uint32_t uid = 0;
    uint64_t inode = 0;
};

enum class Lookup {
    kFound,
    kAbsent,       // the kernel has no such socket
    kUnavailable,  // this way of asking does not work here
};

// The kernel answers a socket-diagnostics query while the request is sent; the wait only
// guards against a kernel that never answers.
constexpr int kKernelAnswerWaitMs = 1000;

bool IsLoopback(const sockaddr_in& address) {
    return (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

bool SameId(const inet_diag_sockid& id, const sockaddr_in& local, const sockaddr_in& remote) {
    return id.idiag_sport == local.sin_port && id.idiag_dport == remote.sin_port &&
           id.idiag_src[0] == local.sin_addr.s_addr && id.idiag_dst[0] == remote.sin_addr.s_addr;
}

// The TCP socket whose own end is `local` and whose other end is `remote`, through the socket
// diagnostics of netlink (an exact look-up, not a dump of every socket).
Lookup QuerySocketDiagnostics(const sockaddr_in& local, const sockaddr_in& remote,
                              SocketEntry& entry) {
    UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return Lookup::kUnavailable;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    request.body.id.idiag_sport = local.sin_port;
    request.body.id.idiag_dport = remote.sin_port;
    request.body.id.idiag_src[0] = local.sin_addr.s_addr;
    request.body.id.idiag_dst[0] = remote.sin_addr.s_addr;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
        return Lookup::kUnavailable;
    }
    pollfd ready{fd.get(), POLLIN, 0};
    int polled;
    do {
        polled = poll(&ready, 1, kKernelAnswerWaitMs);
    } while (polled < 0 && errno == EINTR);
    if (polled <= 0) return Lookup::kUnavailable;

    alignas(nlmsghdr) char buffer[8192];
    sockaddr_nl sender{};
    socklen_t senderSize = sizeof sender;
    ssize_t got = recvfrom(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&sender), &senderSize);
    // Only the kernel (port id 0) answers; unprivileged processes cannot send to this socket.
    if (got <= 0 || sender.nl_pid != 0) return Lookup::kUnavailable;

    int length = static_cast<int>(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_seq != request.header.nlmsg_seq) continue;
        if (message->nlmsg_type == NLMSG_ERROR) {
            if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return Lookup::kUnavailable;
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
            return error->error == -ENOENT ? Lookup::kAbsent : Lookup::kUnavailable;
        }
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            continue;
        }
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        if (found->idiag_family != AF_INET || !SameId(found->id, local, remote)) continue;
        entry.uid = found->idiag_uid;
        entry.inode = found->idiag_inode;
        return Lookup::kFound;
    }
    return Lookup::kUnavailable;
}

// The same look-up in the kernel's text table, for kernels without TCP socket diagnostics.
// Slower on a machine with many sockets: the table lists every one of them.
Lookup ScanProcNetTcp(const sockaddr_in& local, const sockaddr_in& remote, SocketEntry& entry) {
    std::ifstream table("/proc/net/tcp");
    if (!table) return Lookup::kUnavailable;
    // The table prints each address as the 32-bit value in memory order and the port in host
    // order ("0100007F:1F90" for 127.0.0.1:8080 on a little-endian machine).
    char wantLocal[16], wantRemote[16];
    std::snprintf(wantLocal, sizeof wantLocal, "%08X:%04X", local.sin_addr.s_addr,
                  ntohs(local.sin_port));
    std::snprintf(wantRemote, sizeof wantRemote, "%08X:%04X", remote.sin_addr.s_addr,
                  ntohs(remote.sin_port));
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
        char ownEnd[32], otherEnd[32];
        unsigned uid = 0;
        unsigned long inode = 0;
        if (std::sscanf(line.c_str(), " %*u: %31s %31s %*x %*s %*s %*s %u %*d %lu", ownEnd,
                        otherEnd, &uid, &inode) != 4) {
            continue;
        }
        if (std::strcmp(ownEnd, wantLocal) == 0 && std::strcmp(otherEnd, wantRemote) == 0) {
            entry.uid = uid;
            entry.inode = inode;
            return Lookup::kFound;
        }
    }
    return Lookup::kAbsent;
}

// Set once the socket diagnostics have found a socket: from then on "no such socket" means the
// client's socket is gone, not that the kernel lacks TCP diagnostics (which answers the same).
std::atomic<bool> g_diagnosticsWork{false};

bool SocketDiagnosticsWork(const sockaddr_in& local, const sockaddr_in& remote) {
    if (g_diagnosticsWork.load(std::memory_order_relaxed)) return true;
    // This process's own end of the connection is certainly there.
    SocketEntry own;
    if (QuerySocketDiagnostics(local, remote, own) != Lookup::kFound) return false;
    g_diagnosticsWork.store(true, std::memory_order_relaxed);
    return true;
}

// The two ends of an accepted IPv4 loopback connection; false for any other.
bool LoopbackEnds(ConnectionSocket connection, sockaddr_in& local, sockaddr_in& remote) {
    const int fd = static_cast<int>(connection);
    socklen_t localSize = sizeof local, remoteSize = sizeof remote;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
           getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize) == 0 &&
           local.sin_family == AF_INET && remote.sin_family == AF_INET && IsLoopback(local) &&
           IsLoopback(remote);
}

std::optional<uint32_t> OwnerOf(Lookup found, const SocketEntry& client) {
    if (found != Lookup::kFound || client.inode == 0) return std::nullopt;
    return client.uid;
}

}  // namespace

std::optional<uint32_t> LoopbackPeerAccount(ConnectionSocket connection) {
    sockaddr_in local{}, remote{};
    if (!LoopbackEnds(connection, local, remote)) return std::nullopt;
    // The client's socket has our remote end as its own and our local end as its other end.
    SocketEntry client;
    Lookup found = QuerySocketDiagnostics(remote, local, client);
    if (found == Lookup::kFound) {
        g_diagnosticsWork.store(true, std::memory_order_relaxed);
    } else if (found == Lookup::kUnavailable ||
               (found == Lookup::kAbsent && !SocketDiagnosticsWork(local, remote))) {
        found = ScanProcNetTcp(remote, local, client);
    }
    return OwnerOf(found, client);
}

std::optional<uint32_t> LoopbackPeerAccountFromTable(ConnectionSocket connection) {
    sockaddr_in local{}, remote{};
    if (!LoopbackEnds(connection, local, remote)) return std::nullopt;
    SocketEntry client;
    return OwnerOf(ScanProcNetTcp(remote, local, client), client);
}

uint32_t CurrentAccount() {
    // Sockets carry the file-system user id of their maker, which is the effective one.
    return static_cast<uint32_t>(geteuid());
}

}  // namespace quilmark::platform
