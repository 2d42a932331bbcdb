#pragma once
// The worker of one accepted connection: TLS handshake, one request read into a text, the
// origin check, the preflight answer or the operation, one reply, close. No keep-alive.
//
// Connections are read and written on their own threads. An operation that shares state runs
// for one request at a time (AnswerRequest): the certificate list, the key sessions, the loaded
// libraries and the enrolment bridge are process-wide objects without locks of their own. An
// operation whose table row says its work is its own runs beside them (family_table.h).

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/http/connection_stream.h"
#include "service/http/http_settings.h"
#include "service/http/tls_stream.h"
#include "service/operation/web_server_base.h"
#include "service/platform/crypt/openssl_ptr.h"
#include "service/platform/unique_fd.h"

namespace quilmark {

inline constexpr size_t kReadBufferSize = 16384;          // one read takes at most 16,383 bytes
inline constexpr uint64_t kRequestSizeLimit = 314572800;  // 300 MiB: refused without reply
// Request text held by all connections together; a request that would pass it is refused, so
// that many large requests at once cannot exhaust the memory.
inline constexpr uint64_t kRequestMemoryBudget = 2 * kRequestSizeLimit;
// The interim reply to a request that asks for it before sending its body.
inline constexpr std::string_view kContinueReply = "HTTP/1.1 100 Continue\r\n\r\n";

// One accepted connection: its socket and the TLS object over it. The TLS object goes first,
// then the socket is closed; no close-notify is sent.
struct TlsConnection {
    UniqueFd socket;
    crypt::SslPtr ssl;
};

// Serves the connection within `limits`, counted from now (the accept); it is freed (the TLS
// object and its socket) on every path.
void ServeConnection(TlsConnection connection, const HttpSettings& settings,
                     const ConnectionLimits& limits = kConnectionLimits);

// Reads one request from `stream` and writes its reply. A request that is cut (its body
// shorter than announced when the receive wait ends or the client closes), that is not
// complete by its deadline, that passes the size limit or announces two lengths runs no
// operation and gets no reply; a log line says why. Nothing arrived: no reply, no line.
void ServeRequest(ConnectionStream& stream, const HttpSettings& settings);

// The reply to a whole request text, as the worker sends it; empty when no reply can be built.
// Operations that share state run one at a time across the process. A request answered with
// the banner reply gets a log line that says why. `client`, when given, tells the operation
// whether its client is still there.
std::string AnswerRequest(std::string requestText, const HttpSettings& settings,
                          const ClientPresence* client = nullptr);

}  // namespace quilmark
