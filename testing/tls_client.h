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
    // Sends one more byte every `every` until the server's reply starts to arrive (then reads
    // it to the end) or `limit` passes. `whileSending` tells whether the reply came while the
    // client was still sending, that is before the server could have seen a pause of its own.
    std::string SendUntilAnswered(std::chrono::milliseconds every, std::chrono::milliseconds limit,
                                  bool& whileSending);
    // Waits until the server's host has acknowledged every byte sent, at most `limit`: from then
    // on the server reads them even when the connection is reset before it got to them.
    bool WaitDelivered(std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Sends close_notify; the reply can still be read.
    void CloseSending();
    // Ends the connection with a TCP reset.
    void Reset();

  private:
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
};

}  // namespace quilmark::testing
