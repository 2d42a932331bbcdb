#pragma once
// The connections of the service. One thread accepts every connection and, over non-blocking
// sockets, runs its TLS handshake, reads its request (request_reader.h) and writes its reply;
// worker threads only answer whole requests (AnswerRequest). A connection that waits (idle,
// trickling its bytes, not reading its reply) therefore costs its socket and TLS state, never a
// thread, and a page's request is answered while many such connections are held.

#include <openssl/ssl.h>

#include "service/http/connection_stream.h"
#include "service/http/http_settings.h"

namespace quilmark {

// Serves the listening socket `listening` (bound, listening) with the TLS context `context` for
// ever, each connection within `limits`.
[[noreturn]] void ServeConnections(int listening, SSL_CTX* context, const HttpSettings& settings,
                                   const ConnectionLimits& limits = kConnectionLimits);

}  // namespace quilmark
