#pragma once
// A plain TLS client for end-to-end tests that need control over how the request bytes
// arrive: pieces sent as separate TLS records with pauses between them, or a connection
// closed without sending anything.

#include <openssl/ssl.h>

#include <chrono>
#include <string>

namespace quilmark::testing {

class TlsClient {
  public:
    TlsClient() = default;
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // Connects to 127.0.0.1:port and completes the handshake, verifying the server against
    // `caFile` and the address 127.0.0.1. False on any failure.
    bool Connect(int port, const std::string& caFile);
    // Sends `bytes` as one TLS write (one record for up to 16 KiB).
    bool Send(const std::string& bytes);
    // Reads until the server closes the connection or `limit` passes.
    std::string ReadToEnd(std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
};

}  // namespace quilmark::testing
