#pragma once
// The TLS connection of one accepted socket as a ConnectionStream, and the server handshake.
// The socket is non-blocking: every wait is a poll bounded by a time limit, so no client can
// hold a connection's thread longer than its limits, whatever it sends or leaves unread.

#include <openssl/ssl.h>

#include <chrono>

#include "service/http/connection_stream.h"

namespace quilmark {

using SteadyClock = std::chrono::steady_clock;

// The time limits of one connection.
struct ConnectionLimits {
    // A read that brings nothing for this long ends the reading of a request that is not yet
    // complete (a POST without a length, an OPTIONS request, a body longer than announced).
    std::chrono::milliseconds receiveWait{500};
    // From the accept to the end of the TLS handshake: an idle connection is closed then.
    std::chrono::milliseconds handshake{std::chrono::seconds(10)};
    // From the accept to the last byte of the request: a slow sender is cut off then.
    std::chrono::milliseconds request{std::chrono::seconds(30)};
    // For one write (the reply): a client that does not read it is given up then.
    std::chrono::milliseconds send{std::chrono::seconds(30)};
};

inline constexpr ConnectionLimits kConnectionLimits{};

// Runs the server handshake on `ssl` over the non-blocking socket `fd` until `deadline`; true
// when it finished.
bool AcceptTls(SSL* ssl, int fd, SteadyClock::time_point deadline);

class TlsStream : public ConnectionStream {
  public:
    // `ssl` over the non-blocking socket `fd`, after the handshake; reads end at
    // `requestDeadline`.
    TlsStream(SSL* ssl, int fd, SteadyClock::time_point requestDeadline,
              const ConnectionLimits& limits = kConnectionLimits);

    ReadResult Read(std::span<char> buffer) override;
    bool Write(std::string_view bytes) override;
    bool ClientClosed() const override;

  private:
    SSL* ssl_;
    int fd_;
    SteadyClock::time_point requestDeadline_;
    ConnectionLimits limits_;
};

}  // namespace quilmark
