#pragma once
// The connections of the service. One thread accepts every connection and, over non-blocking
// sockets, runs its TLS handshake, reads its request (request_reader.h) and writes its reply;
// worker threads only answer whole requests (AnswerRequest). A connection that waits (idle,
// trickling its bytes, not reading its reply) therefore costs its socket and TLS state, never a
// thread, and a page's request is answered while many such connections are held.

#include <openssl/ssl.h>

#include <memory>

#include "service/http/connection_stream.h"
#include "service/http/http_settings.h"

namespace quilmark::http {

// The TLS context to give a connection accepted now; it may be replaced while the service runs.
using ContextSource = std::shared_ptr<SSL_CTX> (*)();

// Serves the listening socket `listening` (bound, listening) for ever, each connection within
// `limits` and with the context that `currentContext` answers when it is accepted: a
// connection keeps that context to its end, whatever context later ones get.
[[noreturn]] void ServeConnections(int listening, ContextSource currentContext,
                                   const HttpSettings& settings,
                                   const ConnectionLimits& limits = kConnectionLimits);

}  // namespace quilmark::http