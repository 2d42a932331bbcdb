#pragma once
// The worker of one accepted connection: TLS handshake, one request read into a text, the
// origin check, the preflight answer or the operation, one reply, close. No keep-alive.

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/http/http_settings.h"
#include "service/platform/crypt/openssl_ptr.h"
#include "service/platform/unique_fd.h"

namespace quilmark {

inline constexpr size_t kReadBufferSize = 16384;          // one read takes at most 16,383 bytes
inline constexpr uint64_t kRequestSizeLimit = 314572800;  // 300 MiB: refused without reply
inline constexpr int kReceiveTimeoutMs = 500;
inline constexpr int kHandshakeWaitSeconds = 300;

// One accepted connection: its socket and the TLS object over it. The TLS object goes first,
// then the socket is closed; no close-notify is sent.
struct TlsConnection {
    UniqueFd socket;
    crypt::SslPtr ssl;
};

// Serves the connection; it is freed (the TLS object and its socket) on every path.
void ServeConnection(TlsConnection connection, const HttpSettings& settings);

// Waits up to kHandshakeWaitSeconds for the client's first bytes and runs the server
// handshake. 0 when done (or nothing to wait for), -1 on failure or timeout, 1 without a
// connection object.
int32_t AcceptHandshake(SSL* connection);

// Reads up to 16,383 bytes into `buffer` (which holds kReadBufferSize bytes). Result 0 with
// the count read; -2 on a TLS or socket failure (including the receive timeout) and -3 when
// the client closed, both with count 0 although bytes may have been stored; -1 without a
// connection object.
int32_t ReadChunk(SSL* connection, char* buffer, int32_t& count);

// The reply to a request text, as the worker sends it; empty when no reply can be built. A
// request answered with the banner reply gets a log line that says why. Exposed for tests
// that exercise the dispatch without a socket.
std::string AnswerRequest(std::string requestText, const HttpSettings& settings);

}  // namespace quilmark
