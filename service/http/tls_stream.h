#pragma once
// The TLS connection of one accepted socket as a ConnectionStream, and the server handshake.
// The socket is non-blocking: every wait is a poll bounded by a time limit, so no client can
// hold a connection's thread longer than its limits, whatever it sends or leaves unread.

#include <openssl/ssl.h>

#include "service/http/connection_stream.h"

namespace quilmark {

// Runs the server handshake on `ssl` over the non-blocking socket `fd` until `deadline`; true
// when it finished.
bool AcceptTls(SSL* ssl, int fd, SteadyClock::time_point deadline);

class TlsStream : public ConnectionStream {
  public:
    // `ssl` over the non-blocking socket `fd`, after the handshake; reads end at
    // `requestDeadline`.
    TlsStream(SSL* ssl, int fd, SteadyClock::time_point requestDeadline,
              const ConnectionLimits& limits = kConnectionLimits);

    ReadResult Read(std::span<char> buffer, std::chrono::milliseconds wait) override;
    bool Write(std::string_view bytes) override;

  private:
    SSL* ssl_;
    int fd_;
    SteadyClock::time_point requestDeadline_;
    ConnectionLimits limits_;
};

}  // namespace quilmark
