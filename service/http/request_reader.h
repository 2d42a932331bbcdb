#pragma once
// How one request is read from its connection, whatever carries its bytes (the listener's event
// loop, a scripted stream in tests and fuzzing). The request text grows pass by pass within the
// request memory budget, and after each pass the reader says what the connection does next.
// Everything a request may cost before an operation runs is decided here: its framing
// (request_completeness.h), the size limit, the origin of a request whose body is still to come
// (judged on the head alone, so that a refused page's body is never held), and how long a quiet
// connection is waited for.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/http/connection_stream.h"
#include "service/http/http_settings.h"
#include "service/http/request_completeness.h"

namespace quilmark::http {

inline constexpr uint64_t kRequestSizeLimit = 314572800;  // 300 MiB: refused without reply
// Request texts and unsent replies of all connections together; a request that would pass it is
// refused, so that many large requests at once cannot exhaust the memory.
inline constexpr uint64_t kRequestMemoryBudget = 2 * kRequestSizeLimit;
// The interim reply to a request that asks for it before sending its body.
inline constexpr std::string_view kContinueReply = "HTTP/1.1 100 Continue\r\n\r\n";

// This connection's share of kRequestMemoryBudget, given back when it goes.
class RequestMemory {
  public:
    RequestMemory() = default;
    ~RequestMemory() { Release(); }
    RequestMemory(const RequestMemory&) = delete;
    RequestMemory& operator=(const RequestMemory&) = delete;

    // Makes the share `bytes`; false when the budget has no room for it.
    bool Hold(uint64_t bytes);
    // Makes the share `bytes` even past the budget: memory that is already taken (a reply built
    // for a request the budget let in) still counts against later requests.
    void HoldAnyway(uint64_t bytes);
    void Release();

    // What all connections hold together.
    static uint64_t HeldByAll();

  private:
    uint64_t held_ = 0;
};

enum class ReadStep {
    kReadMore,  // wait for more bytes, at most QuietLimit() without one
    kAnswer,    // the request is whole: TakeRequest() and answer it
    kReply,     // refused: send TakeReply(), then discard what the body still brings (Drain)
    kClose,     // refused without a reply (a log line says why), or nothing arrived: close
};

// How much of a refused request's body the connection reads and discards after the reply, so
// that the client is not reset before it has read the reply. Never stored.
struct Drain {
    // Body bytes still to come; nullopt when the head gave no usable length: read until the
    // client pauses for the receive wait.
    std::optional<uint64_t> bytes;
};

class RequestReader {
  public:
    explicit RequestReader(const HttpSettings& settings,
                           const ConnectionLimits& limits = kConnectionLimits);
    // Wipes what it read (a request may carry a PIN).
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // The bytes of one read pass. Bytes after a zero byte of the pass are dropped.
    ReadStep Take(std::string_view pass);
    // Reading ended without bytes for the reason `why` (kQuiet: QuietLimit passed).
    ReadStep Stop(ReadStatus why);

    // How long the connection may bring nothing before Stop(kQuiet): the receive wait when only
    // a pause can end the request, the stall limit while its head or announced body arrives.
    std::chrono::milliseconds QuietLimit() const;
    // True once, when the head asked for "100 Continue" before its body.
    bool TakeContinue();

    // After kAnswer: the request text. Its memory stays counted until HoldReply or Release.
    std::string TakeRequest() { return std::move(request_); }
    // After kReply: the reply, and what to discard after it.
    std::string TakeReply() { return std::move(reply_); }
    const Drain& drain() const { return drain_; }

    // Counts the reply of the answered request (instead of its text) until it is sent.
    void HoldReply(uint64_t size) { memory_.HoldAnyway(size); }
    void Release() { memory_.Release(); }

  private:
    ReadStep Refuse(std::string reply, std::optional<uint64_t> drainBytes);
    // Wipes the bytes that arrived (a request may carry a PIN) and frees the text.
    void WipeRequest();
    // `dropped`: bytes of the pass that brought the request past the budget, not stored.
    ReadStep RefuseBudget(uint64_t dropped);
    ReadStep AtHeadEnd(bool complete);
    // Body bytes the head announced and that have not arrived; nullopt without a length.
    std::optional<uint64_t> BodyBytesToCome() const;

    const HttpSettings& settings_;
    ConnectionLimits limits_;
    std::string request_;
    RequestCompleteness completeness_;
    RequestMemory memory_;
    bool headSeen_ = false;
    bool continuePending_ = false;
    bool continueSent_ = false;
    std::string reply_;
    Drain drain_;
};

}  // namespace quilmark::http