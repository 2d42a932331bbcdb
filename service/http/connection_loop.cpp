#include "service/http/connection_loop.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/common/secret_octets.h"
#include "service/http/connection_worker.h"
#include "service/http/peer_check.h"
#include "service/http/request_reader.h"
#include "service/operation/http_reply.h"
#include "service/platform/crypt/openssl_ptr.h"
#include "service/platform/process_memory.h"
#include "service/platform/unique_fd.h"

namespace quilmark::http {

namespace crypt = platform::crypt;
using operation::HttpReply;
using platform::UniqueFd;

namespace {

using std::chrono::milliseconds;

// Connections held at once; more wait in the listen backlog until one ends.
constexpr size_t kMaxConnections = 512;
// Threads that answer whole requests. Operations that share process-wide objects still run one
// at a time (AnswerRequest); more threads let the others go on meanwhile.
constexpr int kAnswerThreads = 4;
// Bytes one connection may read or write before the others get their turn.
constexpr size_t kTurnBytes = 256 * 1024;

// Whether the client of `fd` has gone: it reset the connection or closed its side. Asked from a
// worker thread while the loop leaves the connection alone, so only the socket is looked at.
bool ClientHasGone(int fd) {
    pollfd state{fd, POLLRDHUP, 0};
    if (poll(&state, 1, 0) <= 0) return false;
    return (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

enum class Phase {
    kHandshake,  // TLS handshake until its deadline
    kReading,    // the request, as the reader asks
    kAnswering,  // a worker runs it; the loop does not touch the connection
    kWriting,    // the reply, until the send limit
    kDraining,   // a refused body, read and dropped
};

struct Connection {
    Connection(uint64_t id, UniqueFd fd, crypt::SslPtr tls, const HttpSettings& settings,
               const ConnectionLimits& limits, SteadyClock::time_point now)
        : id(id),
          socket(std::move(fd)),
          ssl(std::move(tls)),
          reader(settings, limits),
          accepted(now),
          lastProgress(now) {}

    // Freed before the socket is closed.
    ~Connection() { ssl.reset(); }

    uint64_t id;
    UniqueFd socket;
    crypt::SslPtr ssl;
    RequestReader reader;
    Phase phase = Phase::kHandshake;
    SteadyClock::time_point accepted;
    SteadyClock::time_point lastProgress;
    SteadyClock::time_point sendDeadline{};
    uint32_t watched = 0;  // the epoll events registered; 0 while not registered
    // The reply while writing, or the interim reply while reading. Its pieces are sent one
    // after the other, never joined; one that lies in the request text, or is made from it,
    // keeps that text (wiped when the reply goes) until it is written.
    HttpReply reply;
    bool replying = false;     // `reply` has octets to send
    size_t outPiece = 0;       // the piece being written
    size_t outAt = 0;          // octets of that piece written
    HttpReply::MadePart part;  // of a made piece: the octets being written
    bool drainAfterReply = false;
    std::optional<uint64_t> drainLeft;
    uint64_t received = 0;  // request octets
    bool large = false;  // a large request or reply: free memory goes back to the system after it
    bool closed = false;
};

// A whole request on its way to a worker, and its reply on the way back.
struct Job {
    uint64_t id;
    int fd;
    std::string request;
};
struct Answer {
    uint64_t id;
    HttpReply reply;
};

class Loop {
  public:
    Loop(int listening, ContextSource currentContext, const HttpSettings& settings,
         const ConnectionLimits& limits)
        : listening_(listening),
          currentContext_(currentContext),
          settings_(settings),
          limits_(limits) {}

    [[noreturn]] void Run();

  private:
    void Watch(Connection& c, uint32_t events);
    void Unwatch(Connection& c);
    void Accept();
    void Advance(Connection& c);
    void Handshake(Connection& c);
    // Reads what has arrived; true when bytes came.
    bool Read(Connection& c);
    void Act(Connection& c, ReadStep step);
    // Writes the pending pieces; true when all of them are written.
    bool Write(Connection& c);
    void Drain(Connection& c);
    void StartReply(Connection& c, HttpReply reply);
    void TakeAnswers();
    void Expire(Connection& c, SteadyClock::time_point now);
    std::optional<SteadyClock::time_point> Deadline(const Connection& c) const;
    // Ends the connection with a close-notify, which keeps its session resumable.
    void Finish(Connection& c);
    void Close(Connection& c);
    void AnswerRequests();

    int listening_;
    ContextSource currentContext_;
    const HttpSettings& settings_;
    ConnectionLimits limits_;
    UniqueFd epoll_;
    UniqueFd answered_;  // eventfd: a worker has put an answer
    bool accepting_ = true;
    SteadyClock::time_point acceptPausedUntil_{};
    uint64_t nextId_ = 2;  // 0 and 1 mark the listening socket and the eventfd
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections_;
    std::vector<uint64_t> again_;  // connections whose turn ended with work left
    std::vector<uint64_t> closed_;
    bool returnMemory_ = false;  // a large connection has gone since memory was last returned
    std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kReadBufferSize);

    std::mutex lock_;
    std::condition_variable jobReady_;
    std::deque<Job> jobs_;
    std::vector<Answer> answers_;
};

constexpr uint64_t kListeningId = 0;
constexpr uint64_t kAnsweredId = 1;

// Frees what was written; a reply that held the request text wipes it as it goes.
void ClearOut(Connection& c) {
    c.replying = false;
    c.outPiece = 0;
    c.outAt = 0;
    c.part = HttpReply::MadePart();
    c.reply = HttpReply();
}

void Loop::Watch(Connection& c, uint32_t events) {
    if (c.watched == events) return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = c.id;
    epoll_ctl(epoll_.get(), c.watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.socket.get(), &event);
    c.watched = events;
}

void Loop::Unwatch(Connection& c) {
    if (c.watched == 0) return;
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, c.socket.get(), nullptr);
    c.watched = 0;
}

void Loop::Close(Connection& c) {
    if (c.closed) return;
    // Removed from the map after the events of this round, which may still name it.
    c.closed = true;
    Unwatch(c);
    closed_.push_back(c.id);
    returnMemory_ = returnMemory_ || c.large;
}

void Loop::Finish(Connection& c) {
    ERR_clear_error();
    SSL_shutdown(c.ssl.get());  // one try: the client need not answer it
    ERR_clear_error();
    Close(c);
}

void Loop::Accept() {
    while (connections_.size() < kMaxConnections) {
        UniqueFd fd(accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory: connections that end make room; try again soon.
            acceptPausedUntil_ = SteadyClock::now() + milliseconds(100);
            break;
        }
        // Another account's connection is closed here, before it costs a handshake.
        if (!IsFromServiceUser(fd.get(), settings_)) continue;
        // The SSL holds its own reference to the context, so a reload does not end it.
        crypt::SslPtr ssl(SSL_new(currentContext_().get()));
        if (!ssl || SSL_set_fd(ssl.get(), fd.get()) != 1) continue;
        const uint64_t id = nextId_++;
        auto c = std::make_unique<Connection>(id, std::move(fd), std::move(ssl), settings_, limits_,
                                              SteadyClock::now());
        Connection& connection = *c;
        connections_.emplace(id, std::move(c));
        Watch(connection, EPOLLIN);
        Advance(connection);  // the client's first flight may be there already
    }
    // Full, or paused: the listening socket waits in the backlog until there is room.
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listening_, nullptr);
    accepting_ = false;
}

void Loop::Advance(Connection& c) {
    if (c.closed) return;
    switch (c.phase) {
        case Phase::kHandshake:
            Handshake(c);
            break;
        case Phase::kReading:
            if (c.replying && !Write(c)) return;
            Read(c);
            break;
        case Phase::kWriting:
            if (Write(c)) {
                ClearOut(c);
                c.reader.Release();
                if (c.drainAfterReply) {
                    c.phase = Phase::kDraining;
                    c.lastProgress = SteadyClock::now();
                    Watch(c, EPOLLIN);
                    Drain(c);
                } else {
                    Finish(c);
                }
            }
            break;
        case Phase::kDraining:
            Drain(c);
            break;
        case Phase::kAnswering:
            break;
    }
}

void Loop::Handshake(Connection& c) {
    ERR_clear_error();
    const int result = SSL_accept(c.ssl.get());
    if (result == 1) {
        c.phase = Phase::kReading;
        c.lastProgress = SteadyClock::now();
        Watch(c, EPOLLIN);
        Read(c);
        return;
    }
    const int error = SSL_get_error(c.ssl.get(), result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) {
        Watch(c, EPOLLIN);
    } else if (error == SSL_ERROR_WANT_WRITE) {
        Watch(c, EPOLLOUT);
    } else {
        Close(c);  // a failed handshake: nothing can be read
    }
}

bool Loop::Read(Connection& c) {
    bool progress = false;
    size_t turn = 0;
    while (turn < kTurnBytes) {
        ERR_clear_error();
        const int got = SSL_read(c.ssl.get(), buffer_.get(), static_cast<int>(kReadBufferSize - 1));
        if (got > 0) {
            progress = true;
            turn += static_cast<size_t>(got);
            c.received += static_cast<size_t>(got);
            if (c.received >= platform::kLargeRequestBytes) c.large = true;
            c.lastProgress = SteadyClock::now();
            ReadStep step =
                c.reader.Take(std::string_view(buffer_.get(), static_cast<size_t>(got)));
            WipeBytes(buffer_.get(), static_cast<size_t>(got));  // it may hold a PIN
            if (step != ReadStep::kReadMore) {
                Act(c, step);
                return true;
            }
            if (c.reader.TakeContinue()) {
                ClearOut(c);
                c.reply = HttpReply(std::string(kContinueReply));
                c.replying = true;
                if (!Write(c)) return true;
            }
            continue;
        }
        const int error = SSL_get_error(c.ssl.get(), got);
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_READ) {
            Watch(c, EPOLLIN);
            return progress;
        }
        if (error == SSL_ERROR_WANT_WRITE) {
            Watch(c, EPOLLOUT);
            return progress;
        }
        Act(c, c.reader.Stop(error == SSL_ERROR_ZERO_RETURN ? ReadStatus::kClosed
                                                            : ReadStatus::kFailed));
        return true;
    }
    again_.push_back(c.id);
    return true;
}

void Loop::Act(Connection& c, ReadStep step) {
    switch (step) {
        case ReadStep::kReadMore:
            break;
        case ReadStep::kAnswer: {
            Job job{c.id, c.socket.get(), c.reader.TakeRequest()};
            c.phase = Phase::kAnswering;
            Unwatch(c);
            {
                std::lock_guard<std::mutex> hold(lock_);
                jobs_.push_back(std::move(job));
            }
            jobReady_.notify_one();
            break;
        }
        case ReadStep::kReply:
            c.drainAfterReply = true;
            c.drainLeft = c.reader.drain().bytes;
            StartReply(c, c.reader.TakeReply());
            break;
        case ReadStep::kClose:
            Close(c);
            break;
    }
}

void Loop::StartReply(Connection& c, HttpReply reply) {
    c.phase = Phase::kWriting;
    ClearOut(c);
    c.reply = std::move(reply);
    c.replying = true;
    c.sendDeadline = SteadyClock::now() + limits_.send;
    Watch(c, EPOLLOUT);
    Advance(c);
}

bool Loop::Write(Connection& c) {
    size_t turn = 0;
    while (c.outPiece < c.reply.PieceCount()) {
        if (c.outAt == c.reply.PieceSize(c.outPiece)) {
            ++c.outPiece;
            c.outAt = 0;
            continue;
        }
        if (turn >= kTurnBytes) {
            again_.push_back(c.id);
            return false;
        }
        // A retried write names the same bytes (OpenSSL requires it after a want-write): a made
        // part is kept until all of it is written.
        const std::string_view piece = c.reply.PieceFrom(c.outPiece, c.outAt, c.part);
        const int length = static_cast<int>(std::min<size_t>(piece.size(), INT_MAX));
        ERR_clear_error();
        const int put = SSL_write(c.ssl.get(), piece.data(), length);
        if (put > 0) {
            c.outAt += static_cast<size_t>(put);
            turn += static_cast<size_t>(put);
            continue;
        }
        const int error = SSL_get_error(c.ssl.get(), put);
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_WRITE) {
            Watch(c, EPOLLOUT);  // reading waits until the interim reply is out
        } else if (error == SSL_ERROR_WANT_READ) {
            Watch(c, EPOLLIN);
        } else {
            Close(c);  // a failed write is not reported
        }
        return false;
    }
    if (c.phase == Phase::kReading) {
        ClearOut(c);  // the interim reply is out: reading goes on
        Watch(c, EPOLLIN);
    }
    return true;
}

void Loop::Drain(Connection& c) {
    size_t turn = 0;
    while (!c.drainLeft || *c.drainLeft > 0) {
        if (turn >= kTurnBytes) {
            again_.push_back(c.id);
            return;
        }
        ERR_clear_error();
        const int got = SSL_read(c.ssl.get(), buffer_.get(), static_cast<int>(kReadBufferSize - 1));
        if (got > 0) {
            turn += static_cast<size_t>(got);
            c.lastProgress = SteadyClock::now();
            if (c.drainLeft) *c.drainLeft -= std::min<uint64_t>(*c.drainLeft, got);
            WipeBytes(buffer_.get(), static_cast<size_t>(got));
            continue;
        }
        const int error = SSL_get_error(c.ssl.get(), got);
        ERR_clear_error();
        if (error == SSL_ERROR_WANT_READ) {
            Watch(c, EPOLLIN);
            return;
        }
        if (error == SSL_ERROR_WANT_WRITE) {
            Watch(c, EPOLLOUT);
            return;
        }
        Close(c);
        return;
    }
    Finish(c);
}

std::optional<SteadyClock::time_point> Loop::Deadline(const Connection& c) const {
    switch (c.phase) {
        case Phase::kHandshake:
            return c.accepted + limits_.handshake;
        case Phase::kReading:
            return std::min(c.lastProgress + c.reader.QuietLimit(), c.accepted + limits_.request);
        case Phase::kWriting:
            return c.sendDeadline;
        case Phase::kDraining:
            return std::min(c.lastProgress + (c.drainLeft ? limits_.stall : limits_.receiveWait),
                            c.accepted + limits_.request);
        case Phase::kAnswering:
            break;
    }
    return std::nullopt;
}

void Loop::Expire(Connection& c, SteadyClock::time_point now) {
    if (c.closed) return;
    switch (c.phase) {
        case Phase::kReading:
            // The loop may have been busy: bytes that are there now are progress, not a pause.
            if (Read(c) || c.phase != Phase::kReading) return;
            Act(c, c.reader.Stop(now >= c.accepted + limits_.request ? ReadStatus::kDeadline
                                                                     : ReadStatus::kQuiet));
            return;
        case Phase::kDraining:
            Finish(c);
            return;
        default:
            Close(c);
            return;
    }
}

void Loop::TakeAnswers() {
    uint64_t count;
    while (read(answered_.get(), &count, sizeof count) > 0) {
    }
    std::vector<Answer> answers;
    {
        std::lock_guard<std::mutex> hold(lock_);
        answers.swap(answers_);
    }
    for (Answer& answer : answers) {
        auto found = connections_.find(answer.id);
        if (found == connections_.end()) continue;
        Connection& c = *found->second;
        if (answer.reply.empty()) {
            LogHttp(settings_, "SSL_write Length:0");
            Close(c);
            continue;
        }
        c.reader.HoldReply(answer.reply.size());  // counted until it is sent
        if (answer.reply.size() >= platform::kLargeRequestBytes) c.large = true;
        c.drainAfterReply = false;
        StartReply(c, std::move(answer.reply));
    }
}

void Loop::AnswerRequests() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            jobReady_.wait(hold, [&] { return !jobs_.empty(); });
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        const int fd = job.fd;
        Answer answer{job.id, {}};
        try {
            answer.reply = http::AnswerRequest(std::move(job.request), settings_,
                                               [fd] { return ClientHasGone(fd); });
        } catch (const std::exception&) {
            // Out of memory around the operation: the empty reply closes the connection.
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            answers_.push_back(std::move(answer));
        }
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(answered_.get(), &one, sizeof one);
    }
}

void Loop::Run() {
    epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
    answered_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    const int flags = fcntl(listening_, F_GETFL);
    fcntl(listening_, F_SETFL, flags | O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kAnsweredId;
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, answered_.get(), &event);
    event.data.u64 = kListeningId;
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listening_, &event);

    for (int i = 0; i < kAnswerThreads; ++i) {
        try {
            std::thread([this] { AnswerRequests(); }).detach();
        } catch (const std::system_error&) {
            if (i == 0) throw;  // without one, no request could be answered
            break;
        }
    }

    constexpr int kEventsPerWait = 64;
    epoll_event events[kEventsPerWait];
    for (;;) {
        auto now = SteadyClock::now();
        milliseconds wait(1000);
        if (!again_.empty()) wait = milliseconds(0);
        for (const auto& [id, c] : connections_) {
            if (std::optional<SteadyClock::time_point> deadline = Deadline(*c)) {
                wait = std::min(wait, std::chrono::ceil<milliseconds>(
                                          std::max(*deadline - now, SteadyClock::duration(0))));
            }
        }
        if (!accepting_) wait = std::min(wait, milliseconds(100));

        const int count =
            epoll_wait(epoll_.get(), events, kEventsPerWait, static_cast<int>(wait.count()));
        std::vector<uint64_t> again;
        again.swap(again_);
        for (int i = 0; i < count; ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == kListeningId) {
                Accept();
            } else if (id == kAnsweredId) {
                TakeAnswers();
            } else if (auto found = connections_.find(id); found != connections_.end()) {
                Advance(*found->second);
            }
        }
        for (uint64_t id : again) {
            if (auto found = connections_.find(id); found != connections_.end())
                Advance(*found->second);
        }

        now = SteadyClock::now();
        for (const auto& [id, c] : connections_) {
            std::optional<SteadyClock::time_point> deadline = Deadline(*c);
            if (deadline && now >= *deadline) Expire(*c, now);
        }
        for (uint64_t id : closed_) connections_.erase(id);
        closed_.clear();
        if (returnMemory_) {
            platform::ReturnFreeMemory();
            returnMemory_ = false;
        }

        if (!accepting_ && connections_.size() < kMaxConnections &&
            SteadyClock::now() >= acceptPausedUntil_) {
            event.events = EPOLLIN;
            event.data.u64 = kListeningId;
            epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listening_, &event);
            accepting_ = true;
        }
    }
}

}  // namespace

void ServeConnections(int listening, ContextSource currentContext, const HttpSettings& settings,
                      const ConnectionLimits& limits) {
    // Lives as long as the process: worker threads refer to it.
    auto* loop = new Loop(listening, currentContext, settings, limits);
    loop->Run();
}

}  // namespace quilmark::http