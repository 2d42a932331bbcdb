#include "service/http/connection_worker.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "service/common/secret_octets.h"
#include "service/http/origin_check.h"
#include "service/http/request_completeness.h"
#include "service/http/router.h"

namespace quilmark {

namespace {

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

// Held while an operation that shares state runs and its reply is built.
std::mutex& OperationLock() {
    static std::mutex lock;
    return lock;
}

// The lock a routed operation takes, as its table row says: the operation lock for one that
// shares state, none for one whose work is its own.
std::unique_lock<std::mutex> LockFor(const RouteResult& route) {
    if (route.sharing == Sharing::kOwnWork) return {};
    return std::unique_lock<std::mutex>(OperationLock());
}

// The operation lock of one request, for an operation to step out of during long work.
class HeldLock : public SharedStateLock {
  public:
    explicit HeldLock(std::unique_lock<std::mutex>& lock) : lock_(lock) {}
    void Leave() override { lock_.unlock(); }
    void Enter() override { lock_.lock(); }

  private:
    std::unique_lock<std::mutex>& lock_;
};

// The client of a request as the operation sees it: gone once its connection is.
class StreamPresence : public ClientPresence {
  public:
    explicit StreamPresence(const ConnectionStream& stream) : stream_(stream) {}
    bool Gone() const override { return stream_.ClientClosed(); }

  private:
    const ConnectionStream& stream_;
};

// This connection's share of kRequestMemoryBudget, given back when it goes.
class RequestMemory {
  public:
    RequestMemory() = default;
    ~RequestMemory() { Release(); }
    RequestMemory(const RequestMemory&) = delete;
    RequestMemory& operator=(const RequestMemory&) = delete;

    // Makes the share `bytes`; false when the budget has no room for it.
    bool Hold(uint64_t bytes) {
        if (bytes <= held_) return true;
        const uint64_t more = bytes - held_;
        uint64_t all = HeldByAll().load();
        do {
            if (all + more > kRequestMemoryBudget) return false;
        } while (!HeldByAll().compare_exchange_weak(all, all + more));
        held_ = bytes;
        return true;
    }

    void Release() {
        HeldByAll() -= held_;
        held_ = 0;
    }

  private:
    static std::atomic<uint64_t>& HeldByAll() {
        static std::atomic<uint64_t> all{0};
        return all;
    }

    uint64_t held_ = 0;
};

// A large request text is filled once, front to back: huge pages spare the kernel one page
// fault per 4 KiB, which costs more than the copy itself. Only advice; nothing depends on it.
void AdviseLargeBuffer(char* data, size_t size) {
    constexpr uintptr_t kHugePage = 2 * 1024 * 1024;
    if (size < 4 * kHugePage) return;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

const char* WhyReadingEnded(ReadStatus status) {
    switch (status) {
        case ReadStatus::kQuiet:
            return "the receive wait ended";
        case ReadStatus::kClosed:
            return "the client closed the connection";
        case ReadStatus::kFailed:
            return "the connection failed";
        default:
            return "reading ended";
    }
}

}  // namespace

std::string AnswerRequest(std::string requestText, const HttpSettings& settings,
                          const ClientPresence* client) {
    CWebserverType router;
    router.allowedOrigin = settings.allowedOrigin;
    // Declared before the operation, so that the operation ends (an enrolment bridge unloads
    // its library then) while the lock is still held.
    std::unique_lock<std::mutex> lock;
    HeldLock held(lock);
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
        lock = LockFor(route);
        operation = CWebserverType::CreateOperation(route.family);
        if (!operation) throw RoutingError("创建失败");
        // The operation reads the request the router parsed: one text, parsed once.
        operation->TakeRequestFrom(router);
        operation->allowedOrigin = settings.allowedOrigin;
        operation->operationIndex = route.index;
        operation->client = client;
        operation->sharedState = lock.owns_lock() ? &held : nullptr;
        return operation->Operate();
    } catch (...) {
        try {
            // The banner names the request's path and honours its callback.
            if (operation) router.TakeRequestFrom(*operation);
            operation.reset();
            return BannerReply(router, settings, CurrentExceptionText());
        } catch (...) {
            return {};
        }
    }
}

void ServeRequest(ConnectionStream& stream, const HttpSettings& settings) {
    auto buffer = std::make_unique<char[]>(kReadBufferSize);
    std::string request;
    // What was read may hold a PIN: wiped on every way out (`request` is empty once answered).
    struct WipeOnExit {
        char* buffer;
        std::string& request;
        ~WipeOnExit() {
            WipeBytes(buffer, kReadBufferSize);
            WipeText(request);
        }
    } wipe{buffer.get(), request};
    RequestCompleteness completeness;
    RequestMemory memory;
    bool reserved = false;
    bool continueSent = false;
    ReadStatus ended = ReadStatus::kData;
    for (;;) {
        ReadResult got = stream.Read(std::span<char>(buffer.get(), kReadBufferSize - 1));
        // Bytes after a zero byte of this pass are dropped.
        const size_t count = strnlen(buffer.get(), got.count);
        if (!memory.Hold(request.size() + count)) {
            LogHttp(settings, "request refused: other requests hold all the room for requests");
            return;
        }
        request.append(buffer.get(), count);
        if (request.size() >= kRequestSizeLimit) {
            LogHttp(settings, "ssl readDATA length limit out return");
            return;
        }
        const bool complete = completeness.IsComplete(request);
        if (completeness.LengthsConflict()) {
            LogHttp(settings, "request refused: its Content-Length lines differ");
            return;
        }
        if (auto size = completeness.AnnouncedSize(); size && !reserved) {
            // Refused at once rather than after reading 300 MiB; once the size is known the text
            // gets its room in one step, never holding the body twice while it grows.
            if (*size >= kRequestSizeLimit) {
                LogHttp(settings, "ssl readDATA length limit out return");
                return;
            }
            if (!memory.Hold(*size)) {
                LogHttp(settings, "request refused: other requests hold all the room for requests");
                return;
            }
            request.reserve(*size);
            AdviseLargeBuffer(request.data(), request.capacity());
            reserved = true;
        }
        if (complete) break;
        if (completeness.ExpectsContinue() && !continueSent) {
            continueSent = true;
            if (!stream.Write(kContinueReply)) return;
        }
        if (got.status != ReadStatus::kData) {
            ended = got.status;
            break;
        }
    }

    if (ended != ReadStatus::kData) {
        if (request.empty()) return;  // nothing arrived: no reply and no log line
        if (ended == ReadStatus::kDeadline) {
            LogHttp(settings, "request not complete by its deadline, " +
                                  std::to_string(request.size()) + " bytes received");
            return;
        }
        if (completeness.IsCut(request)) {
            // Answering what arrived would sign or encrypt a text the page did not send.
            LogHttp(settings,
                    "request body cut short: " + std::to_string(completeness.BodyBytes(request)) +
                        " of " + std::to_string(completeness.AnnouncedBodyLength()) +
                        " bytes when " + WhyReadingEnded(ended) + "; no operation run");
            return;
        }
    }

    const StreamPresence client(stream);
    std::string reply = AnswerRequest(std::move(request), settings, &client);
    memory.Release();
    if (reply.empty()) {
        LogHttp(settings, "SSL_write Length:0");
        return;
    }
    stream.Write(reply);  // a failed write is not reported
}

void ServeConnection(TlsConnection connection, const HttpSettings& settings,
                     const ConnectionLimits& limits) {
    const auto accepted = SteadyClock::now();
    // Requests are answered inside AnswerRequest, which catches what an operation throws; what
    // is left is running out of memory while reading, which drops this connection only.
    try {
        const int fd = connection.socket.get();
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
        SSL* ssl = connection.ssl.get();
        // After a failed handshake nothing can be read: the connection ends without a reply.
        if (!AcceptTls(ssl, fd, accepted + limits.handshake)) return;
        TlsStream stream(ssl, fd, accepted + limits.request, limits);
        ServeRequest(stream, settings);
    } catch (const std::exception&) {
    }
}

}  // namespace quilmark
