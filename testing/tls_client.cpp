#include "testing/tls_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/wait_until.h"

namespace quilmark::testing {

TlsClient::~TlsClient() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (context_ != nullptr) SSL_CTX_free(context_);
    if (fd_ >= 0) close(fd_);
}

bool TlsClient::Connect(int port, const std::string& caFile) {
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr) return false;
    // Only certificates that chain to caFile are accepted, and SSL_VERIFY_PEER makes the handshake
    // fail otherwise.
    if (SSL_CTX_load_verify_locations(context_, caFile.c_str(), nullptr) != 1) return false;
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
    return SSL_connect(ssl_) == 1;
}

bool TlsClient::Send(const std::string& bytes) {
    // A partial write counts as failure.
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
}

// Collects what the server sends until it closes, a read fails, or limit passes, and returns
// whatever arrived in every case.
std::string TlsClient::ReadToEnd(std::chrono::milliseconds limit) {
    std::string text;
    auto end = std::chrono::steady_clock::now() + limit;
    char buffer[16384];
    while (std::chrono::steady_clock::now() < end) {
        // Records that SSL has already buffered do not make the socket readable, so poll is
        // skipped while SSL_pending reports data.
        if (SSL_pending(ssl_) == 0) {
            pollfd ready{fd_, POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            // The remaining time is clamped at 0 so poll never gets a negative, infinite timeout.
            // A timeout or a poll error ends the loop.
            if (poll(&ready, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) break;
        }
        int got = SSL_read(ssl_, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// Keeps sending one-octet "x" writes, one per interval, until the server answers or closes. It
// then returns that reply plus whatever follows, read through ReadToEnd. whileSending tells
// whether the answer came before limit or a failed Send ended the loop.
std::string TlsClient::SendUntilAnswered(std::chrono::milliseconds every,
                                         std::chrono::milliseconds limit, bool& whileSending) {
    whileSending = false;
    std::string text;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd ready{fd_, POLLIN, 0};
        if (SSL_pending(ssl_) > 0 || poll(&ready, 1, static_cast<int>(every.count())) > 0) {
            // Readable may mean only the server's session tickets: read without blocking to
            // tell them from the reply or the close.
            int flags = fcntl(fd_, F_GETFL);
            // The socket is non-blocking for this one read only; the flags are restored right
            // after, so later reads block again.
            fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
            char buffer[16384];
            int got = SSL_read(ssl_, buffer, sizeof buffer);
            int error = SSL_get_error(ssl_, got);
            fcntl(fd_, F_SETFL, flags);
            if (got > 0) text.append(buffer, static_cast<size_t>(got));
            // WANT_READ means only records without application data were consumed. Data, a close
            // or any other error counts as the server answering.
            if (got > 0 || error != SSL_ERROR_WANT_READ) {
                whileSending = true;
                break;
            }
        }
        if (!Send("x")) break;
    }
    return text + ReadToEnd();
}

bool TlsClient::WaitDelivered(std::chrono::milliseconds limit) {
    return WaitUntil(
        [this] {
            int unacknowledged = 0;
            // SIOCOUTQ reports the bytes still queued for sending or not yet acknowledged by the
            // peer; the wait ends when that count is zero.
            return ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
        },
        limit);
}

void TlsClient::CloseSending() {
    // Sends the TLS close alert; reading from the connection is still possible afterwards.
    SSL_shutdown(ssl_);
}

void TlsClient::Reset() {
    // Linger on with a zero timeout makes close send a reset and drop unsent data. Freeing ssl_
    // without SSL_shutdown sends no TLS close alert, and clearing the members keeps the destructor
    // from freeing them again.
    linger abort{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    SSL_free(ssl_);
    ssl_ = nullptr;
    close(fd_);
    fd_ = -1;
}

}  // namespace quilmark::testing
