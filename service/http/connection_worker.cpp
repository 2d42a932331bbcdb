#include "service/http/connection_worker.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "service/common/large_buffer.h"
#include "service/common/secret_octets.h"
#include "service/http/origin_check.h"
#include "service/http/request_completeness.h"
#include "service/http/router.h"

namespace quilmark::http {

using operation::HttpReply;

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

// Held while an operation that shares state runs and its reply is built.
std::mutex& OperationLock() {
    static std::mutex lock;
    return lock;
}

// The lock a routed operation takes, as its table row says: the operation lock for one that
// shares state, none for one whose work is its own.
std::unique_lock<std::mutex> LockFor(const RouteResult& route) {
    if (route.sharing == operation::Sharing::kOwnWork) return {};
    return std::unique_lock<std::mutex>(OperationLock());
}

// The operation lock of one request, for an operation to step out of during long work.
class HeldLock : public operation::SharedStateLock {
  public:
    explicit HeldLock(std::unique_lock<std::mutex>& lock) : lock_(lock) {}
    void Leave() override { lock_.unlock(); }
    void Enter() override { lock_.lock(); }

  private:
    std::unique_lock<std::mutex>& lock_;
};

}  // namespace

HttpReply BannerReply(CWebserverType& request, const HttpSettings& settings,
                      std::string_view reason) {
    if (settings.log != nullptr) settings.log(request.path, reason, 0);
    return request.Operate();
}

HttpReply AnswerRequest(std::string requestText, const HttpSettings& settings,
                        operation::ClientGoneFn clientGone) {
    CWebserverType router;
    router.allowedOrigin = settings.allowedOrigin;
    // Declared before the operation, so that the operation ends (an enrolment bridge unloads
    // its library then) while the lock is still held.
    std::unique_lock<std::mutex> lock;
    HeldLock held(lock);
    std::unique_ptr<operation::CWebServerBase> operation;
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
        if (router.parametersPastLimit) {
            router.SetFailure(
                OperationFailure(err::kGeneral, "request refused: more than " +
                                                    std::to_string(operation::kParameterLimit) +
                                                    " distinct parameters"));
            return router.WriteResponse();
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
        operation->clientGone = std::move(clientGone);
        operation->sharedState = lock.owns_lock() ? &held : nullptr;
        return operation->Operate();
    } catch (...) {
        try {
            // The banner names the request's path and honours its callback.
            if (operation) router.TakeRequestFrom(*operation);
            operation.reset();
            return BannerReply(router, settings, CurrentExceptionText());
        } catch (...) {
            // Not even the banner could be made (no memory, say): the empty reply closes the
            // connection, and the log says why it had no answer. Only the exception's text is
            // written; the request may hold a PIN.
            try {
                LogHttp(settings, "no reply, the connection is closed: " + CurrentExceptionText());
            } catch (...) {
            }
            return {};
        }
    }
}

void ServeRequest(ConnectionStream& stream, const HttpSettings& settings,
                  const ConnectionLimits& limits) {
    auto buffer = std::make_unique<char[]>(kReadBufferSize);
    // What was read may hold a PIN: wiped on every way out (the reader wipes its text).
    struct WipeOnExit {
        char* buffer;
        ~WipeOnExit() { WipeBytes(buffer, kReadBufferSize); }
    } wipe{buffer.get()};
    RequestReader reader(settings, limits);
    ReadStep step = ReadStep::kReadMore;
    while (step == ReadStep::kReadMore) {
        if (reader.TakeContinue() && !stream.Write(kContinueReply)) return;
        ReadResult got =
            stream.Read(std::span<char>(buffer.get(), kReadBufferSize - 1), reader.QuietLimit());
        if (got.count > 0) step = reader.Take(std::string_view(buffer.get(), got.count));
        if (step == ReadStep::kReadMore && got.status != ReadStatus::kData)
            step = reader.Stop(got.status);
    }
    if (step == ReadStep::kClose) return;
    if (step == ReadStep::kReply) {
        if (!stream.Write(reader.TakeReply())) return;
        reader.Release();
        // The rest of the refused body is read and dropped, so that the client is not reset
        // before it has read the reply.
        std::optional<uint64_t> left = reader.drain().bytes;
        const auto wait = left ? limits.stall : limits.receiveWait;
        while (!left || *left > 0) {
            ReadResult got = stream.Read(std::span<char>(buffer.get(), kReadBufferSize - 1), wait);
            if (left) *left -= std::min<uint64_t>(*left, got.count);
            if (got.status != ReadStatus::kData) break;
        }
        return;
    }

    HttpReply reply = AnswerRequest(reader.TakeRequest(), settings);
    reader.HoldReply(reply.size());  // counted until it is sent
    if (reply.empty()) {
        LogHttp(settings, "SSL_write Length:0");
        return;
    }
    // The pieces one after the other; a failed write is not reported.
    for (std::string_view piece : reply.Pieces()) {
        if (!piece.empty() && !stream.Write(piece)) break;
    }
}

}  // namespace quilmark::http