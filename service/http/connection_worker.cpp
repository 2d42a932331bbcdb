#include "service/http/connection_worker.h"

#include <sys/select.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "service/http/origin_check.h"
#include "service/http/request_completeness.h"
#include "service/http/router.h"

namespace quilmark {

namespace {

constexpr int kMaxRead = static_cast<int>(kReadBufferSize) - 1;

// Why a request gets the banner reply instead of an operation's; the text goes to the log.
class RoutingError : public std::exception {
  public:
    explicit RoutingError(const char* text) : text_(text) {}
    const char* what() const noexcept override { return text_; }

  private:
    const char* text_;
};

// The text of the exception being handled.
std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

// The banner reply, with a log line (source: the request path) that says why.
std::string BannerReply(CWebserverType& router, const HttpSettings& settings,
                        std::string_view reason) {
    if (settings.log != nullptr) settings.log(router.path, reason, 0);
    return router.Operate();
}

}  // namespace

int32_t AcceptHandshake(SSL* connection) {
    if (connection == nullptr) return 1;
    if (SSL_pending(connection) == 0) {
        int fd = SSL_get_fd(connection);
        if (fd < 0 || fd >= FD_SETSIZE) return -1;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{kHandshakeWaitSeconds, 0};
        int ready = select(fd + 1, &readable, nullptr, nullptr, &wait);
        if (ready <= 0) return -1;
        if (!FD_ISSET(fd, &readable)) return 0;
    }
    if (SSL_is_init_finished(connection)) return 0;
    return SSL_accept(connection) <= 0 ? -1 : 0;
}

int32_t ReadChunk(SSL* connection, char* buffer, int32_t& count) {
    count = 0;
    if (connection == nullptr) return -1;
    int total = 0;
    while (total != kMaxRead) {
        int got = SSL_read(connection, buffer + total, kMaxRead - total);
        switch (SSL_get_error(connection, got)) {
            case SSL_ERROR_NONE:
                total += got;
                if (SSL_pending(connection) > 0) continue;
                count = total;
                return 0;
            case SSL_ERROR_SSL:
            case SSL_ERROR_SYSCALL:
                return -2;
            case SSL_ERROR_ZERO_RETURN:
                return -3;
            default:
                count = total;
                return 0;
        }
    }
    count = kMaxRead;
    return 0;
}

std::string AnswerRequest(std::string requestText, const HttpSettings& settings) {
    CWebserverType router;
    router.allowedOrigin = settings.allowedOrigin;
    std::unique_ptr<CWebServerBase> operation;
    try {
        router.SetRawRequest(std::move(requestText));
        router.Parse();
        if (router.IsPrivateNetworkPreflight()) {
            router.ClearReply();
            return router.WriteResponse();
        }
        if (!IsOriginAllowed(router, settings.allowedOrigin)) {
            return BannerReply(router, settings, "origin not allowed");
        }

        RouteResult route = CWebserverType::Route(router.path);
        if (!route.found) throw RoutingError("获取函数类型失败");
        operation = CWebserverType::CreateOperation(route.family);
        if (!operation) throw RoutingError("创建失败");
        // The operation parses the same text into its own fields; the text moves rather than
        // being copied, so a large body is held once.
        operation->SetRawRequest(router.TakeRawRequest());
        operation->Parse();
        operation->allowedOrigin = settings.allowedOrigin;
        operation->operationIndex = route.index;
        return operation->Operate();
    } catch (...) {
        operation.reset();
        try {
            return BannerReply(router, settings, CurrentExceptionText());
        } catch (...) {
            return {};
        }
    }
}

namespace {

// Reads and answers; the caller frees the connection afterwards, on every path.
void ReadAndAnswer(SSL* connection, const HttpSettings& settings) {
    int fd = SSL_get_fd(connection);
    timeval timeout{0, kReceiveTimeoutMs * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    AcceptHandshake(connection);  // after a failed handshake the first read fails at once

    auto buffer = std::make_unique<char[]>(kReadBufferSize);
    std::string request;
    RequestCompleteness completeness;
    bool reserved = false;
    for (;;) {
        std::memset(buffer.get(), 0, kReadBufferSize);
        int32_t count = 0;
        ReadChunk(connection, buffer.get(), count);
        // Bytes after a zero byte of this pass are dropped.
        request.append(buffer.get(), strnlen(buffer.get(), kReadBufferSize));
        if (request.size() >= kRequestSizeLimit) {
            LogHttp(settings, "ssl readDATA length limit out return");
            return;
        }
        if (completeness.IsComplete(request)) break;
        if (!reserved) {
            // Growing by doubling would hold up to twice the body while it is copied; once the
            // size is announced the text gets its room at once.
            if (auto size = completeness.AnnouncedSize(); size && *size < kRequestSizeLimit) {
                request.reserve(*size);
                reserved = true;
            }
        }
        if (count < 1) break;
    }
    if (request.empty()) return;

    std::string reply = AnswerRequest(std::move(request), settings);
    std::memset(buffer.get(), 0, kReadBufferSize);
    if (!reply.empty()) {
        SSL_write(connection, reply.data(), static_cast<int>(reply.size()));
    } else {
        LogHttp(settings, "SSL_write Length:0");
    }
}

}  // namespace

void ServeConnection(TlsConnection connection, const HttpSettings& settings) {
    // Requests are answered inside AnswerRequest, which catches what an operation throws; what
    // is left is running out of memory while reading, which drops this connection only.
    try {
        ReadAndAnswer(connection.ssl.get(), settings);
    } catch (const std::exception&) {
    }
}

}  // namespace quilmark
