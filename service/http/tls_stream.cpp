#include "service/http/tls_stream.h"

#include <openssl/err.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace quilmark {

namespace {

// Waits until `fd` is ready for `events` or `until` passes: 1 ready, 0 time is up, -1 failure.
int WaitUntil(int fd, short events, SteadyClock::time_point until) {
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
        if (left.count() <= 0) return 0;
        pollfd ready{fd, events, 0};
        int result = poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
        if (result > 0) return 1;
        if (result == 0) continue;  // recheck the clock; poll may wake a little early
        if (errno != EINTR) return -1;
    }
}

// The poll events an SSL_ERROR_WANT_* result waits for; 0 for any other result.
short WantedEvents(int error) {
    if (error == SSL_ERROR_WANT_READ) return POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) return POLLOUT;
    return 0;
}

int ClampToInt(size_t size) {
    return static_cast<int>(std::min<size_t>(size, INT_MAX));
}

}  // namespace

bool AcceptTls(SSL* ssl, int fd, SteadyClock::time_point deadline) {
    for (;;) {
        ERR_clear_error();
        int result = SSL_accept(ssl);
        if (result == 1) return true;
        short events = WantedEvents(SSL_get_error(ssl, result));
        if (events == 0 || WaitUntil(fd, events, deadline) <= 0) {
            ERR_clear_error();
            return false;
        }
    }
}

TlsStream::TlsStream(SSL* ssl, int fd, SteadyClock::time_point requestDeadline,
                     const ConnectionLimits& limits)
    : ssl_(ssl), fd_(fd), requestDeadline_(requestDeadline), limits_(limits) {}

ReadResult TlsStream::Read(std::span<char> buffer) {
    size_t total = 0;
    while (total < buffer.size()) {
        ERR_clear_error();
        int got = SSL_read(ssl_, buffer.data() + total, ClampToInt(buffer.size() - total));
        if (got > 0) {
            total += static_cast<size_t>(got);
            continue;
        }
        int error = SSL_get_error(ssl_, got);
        short events = WantedEvents(error);
        if (events == 0) {
            ERR_clear_error();
            return {total,
                    error == SSL_ERROR_ZERO_RETURN ? ReadStatus::kClosed : ReadStatus::kFailed};
        }
        if (total > 0) return {total, ReadStatus::kData};  // all that has arrived for now
        auto now = SteadyClock::now();
        if (now >= requestDeadline_) return {0, ReadStatus::kDeadline};
        int ready = WaitUntil(fd_, events, std::min(now + limits_.receiveWait, requestDeadline_));
        if (ready < 0) return {0, ReadStatus::kFailed};
        if (ready == 0) {
            return {0, SteadyClock::now() >= requestDeadline_ ? ReadStatus::kDeadline
                                                              : ReadStatus::kQuiet};
        }
    }
    return {total, ReadStatus::kData};
}

bool TlsStream::Write(std::string_view bytes) {
    const auto until = SteadyClock::now() + limits_.send;
    while (!bytes.empty()) {
        ERR_clear_error();
        int put = SSL_write(ssl_, bytes.data(), ClampToInt(bytes.size()));
        if (put > 0) {
            bytes.remove_prefix(static_cast<size_t>(put));
            continue;
        }
        short events = WantedEvents(SSL_get_error(ssl_, put));
        if (events == 0 || WaitUntil(fd_, events, until) <= 0) {
            ERR_clear_error();
            return false;
        }
    }
    return true;
}

bool TlsStream::ClientClosed() const {
    // A client that closed or was killed shows as its side shut (POLLRDHUP), a reset as an
    // error or hang-up; bytes still unread (a close-notify alert) do not hide either.
    pollfd entry{fd_, POLLRDHUP, 0};
    if (poll(&entry, 1, 0) <= 0) return false;
    return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace quilmark
