#pragma once
// Which local account owns the client end of a TCP connection accepted on a loopback address.
// 127.0.0.1 is reachable by every account of the machine, so the service serves only its own
// user's programs and learns the client's account from the kernel before it speaks TLS: the
// socket diagnostics (inet_diag over netlink) for the client's socket, else the table of
// /proc/net/tcp. Answers come from the kernel, not from the client, and cost one short query.

#include <cstdint>
#include <optional>

namespace quilmark::platform {

// The accepted socket as the platform names it (a descriptor here, a SOCKET on Windows).
using ConnectionSocket = intptr_t;

// The user id that owns the client end of `connection`, an accepted IPv4 loopback connection;
// nullopt when it cannot be learnt: the client end is gone or held by no process any more (such
// a client can no longer complete a handshake), the connection is not a loopback one, or the
// kernel answers neither way.
std::optional<uint32_t> LoopbackPeerAccount(ConnectionSocket connection);

// The same from the text table of /proc/net/tcp alone: the fall-back for kernels without TCP
// socket diagnostics.
std::optional<uint32_t> LoopbackPeerAccountFromTable(ConnectionSocket connection);

// The user id this process runs as, as the kernel records it on the sockets it makes.
uint32_t CurrentAccount();

}  // namespace quilmark::platform
