#include "service/http/request_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "service/common/error_code.h"
#include "service/common/large_buffer.h"
#include "service/common/secret_octets.h"
#include "service/http/connection_worker.h"
#include "service/http/origin_check.h"
#include "service/http/router.h"

namespace quilmark::http {

namespace {

std::atomic<uint64_t>& AllHeld() {
    static std::atomic<uint64_t> all{0};
    return all;
}

std::string WhyReadingEnded(ReadStatus status, std::chrono::milliseconds quiet) {
    switch (status) {
        case ReadStatus::kQuiet:
            return "nothing arrived for " + std::to_string(quiet.count()) + " ms";
        case ReadStatus::kClosed:
            return "the client closed the connection";
        case ReadStatus::kFailed:
            return "the connection failed";
        default:
            return "reading ended";
    }
}

// A refusal the client can read: the status line names the fault and the body says it in words.
std::string StatusReply(const HttpSettings& settings, const char* status, std::string_view text) {
    CWebserverType reply;
    reply.allowedOrigin = settings.allowedOrigin;
    reply.statusText = status;
    reply.SetRawReply(std::string(text));
    return reply.WriteResponse().Text();
}

struct FramingRefusal {
    const char* status;
    const char* text;
};

FramingRefusal RefusalOf(FramingError error) {
    switch (error) {
        case FramingError::kBadLength:
            return {"400 Bad Request", "Content-Length is not a decimal number"};
        case FramingError::kLengthsDiffer:
            return {"400 Bad Request", "two Content-Length lines with different values"};
        case FramingError::kBlankBeforeColon:
            return {"400 Bad Request", "a blank between a header name and its colon"};
        default:
            return {"411 Length Required",
                    "a body in a transfer coding (chunked) is not read: send it with "
                    "Content-Length"};
    }
}

}  // namespace

bool RequestMemory::Hold(uint64_t bytes) {
    if (bytes <= held_) return true;
    const uint64_t more = bytes - held_;
    uint64_t all = AllHeld().load();
    do {
        if (all + more > kRequestMemoryBudget) return false;
    } while (!AllHeld().compare_exchange_weak(all, all + more));
    held_ = bytes;
    return true;
}

void RequestMemory::HoldAnyway(uint64_t bytes) {
    Release();
    AllHeld() += bytes;
    held_ = bytes;
}

void RequestMemory::Release() {
    AllHeld() -= held_;
    held_ = 0;
}

uint64_t RequestMemory::HeldByAll() {
    return AllHeld().load();
}

RequestReader::RequestReader(const HttpSettings& settings, const ConnectionLimits& limits)
    : settings_(settings), limits_(limits) {}

RequestReader::~RequestReader() {
    WipeRequest();
}

void RequestReader::WipeRequest() {
    // Only the bytes that arrived: the room reserved for an announced body was never written,
    // and writing it now would cost what a refused request must not.
    WipeBytes(request_.data(), request_.size());
    request_ = std::string();
}

std::chrono::milliseconds RequestReader::QuietLimit() const {
    if (!completeness_.HeadEnded()) return limits_.stall;
    if (completeness_.IsCut(request_)) return limits_.stall;  // the announced body is arriving
    return limits_.receiveWait;
}

bool RequestReader::TakeContinue() {
    if (!continuePending_) return false;
    continuePending_ = false;
    continueSent_ = true;
    return true;
}

std::optional<uint64_t> RequestReader::BodyBytesToCome() const {
    if (!completeness_.HeadEnded() || !completeness_.LengthAnnounced()) return std::nullopt;
    const uint64_t announced = completeness_.AnnouncedBodyLength();
    const uint64_t arrived = completeness_.BodyBytes(request_);
    return announced > arrived ? announced - arrived : 0;
}

ReadStep RequestReader::Refuse(std::string reply, std::optional<uint64_t> drainBytes) {
    reply_ = std::move(reply);
    drain_.bytes = drainBytes;
    WipeRequest();
    memory_.Release();
    return ReadStep::kReply;
}

ReadStep RequestReader::RefuseBudget(uint64_t dropped) {
    // Only the page can try again later; it gets the code of memory that could not be had.
    std::optional<uint64_t> toCome = BodyBytesToCome();
    if (toCome) *toCome -= std::min(*toCome, dropped);
    CWebserverType reply;
    reply.allowedOrigin = settings_.allowedOrigin;
    reply.SetFailure(OperationFailure(
        err::kNoMemory, "request refused: other requests hold all the room for requests"));
    return Refuse(reply.WriteResponse().Text(), toCome);
}

ReadStep RequestReader::Take(std::string_view pass) {
    pass = pass.substr(0, strnlen(pass.data(), pass.size()));
    if (!memory_.Hold(request_.size() + pass.size())) return RefuseBudget(pass.size());
    request_.append(pass);
    if (request_.size() >= kRequestSizeLimit) {
        LogHttp(settings_, "ssl readDATA length limit out return");
        return ReadStep::kClose;
    }
    const bool complete = completeness_.IsComplete(request_);
    if (FramingError error = completeness_.Framing(); error != FramingError::kNone) {
        FramingRefusal refusal = RefusalOf(error);
        LogHttp(settings_, std::string("request refused: ") + refusal.text);
        // The body's end cannot be told: discard until the client pauses.
        return Refuse(StatusReply(settings_, refusal.status, refusal.text), std::nullopt);
    }
    if (completeness_.HeadEnded() && !headSeen_) {
        headSeen_ = true;
        if (ReadStep step = AtHeadEnd(complete); step != ReadStep::kReadMore) return step;
    }
    if (complete) return ReadStep::kAnswer;
    if (completeness_.ExpectsContinue() && !continueSent_) continuePending_ = true;
    return ReadStep::kReadMore;
}

ReadStep RequestReader::AtHeadEnd(bool complete) {
    const std::optional<uint64_t> size = completeness_.AnnouncedSize();
    // Refused at once rather than after reading 300 MiB.
    if (size && *size >= kRequestSizeLimit) {
        LogHttp(settings_, "ssl readDATA length limit out return");
        return ReadStep::kClose;
    }
    if (complete) return ReadStep::kReadMore;

    // A body is still to come: a page that may not run operations is refused on its head.
    CWebserverType head;
    head.allowedOrigin = settings_.allowedOrigin;
    head.SetRawRequest(request_.substr(0, completeness_.HeadSize()));
    try {
        head.Parse();
    } catch (const operation::RequestLineError&) {
        return ReadStep::kReadMore;  // answered with the banner once read
    }
    if (!head.IsPrivateNetworkPreflight() && !IsOriginAllowed(head, settings_.allowedOrigin)) {
        std::optional<uint64_t> toCome = BodyBytesToCome();
        return Refuse(
            http::BannerReply(head, settings_, "origin not allowed; its body is not read").Text(),
            toCome);
    }
    // The text gets its room in one step, never holding the body twice while it grows. Only
    // address space: the budget counts the octets as they arrive.
    if (size) {
        request_.reserve(*size);
        // Filled once, front to back: huge pages spare a page fault per 4 KiB.
        AdviseHugePages(request_.data(), request_.capacity());
    }
    return ReadStep::kReadMore;
}

ReadStep RequestReader::Stop(ReadStatus why) {
    if (request_.empty()) return ReadStep::kClose;  // nothing arrived: no reply and no log line
    if (why == ReadStatus::kDeadline) {
        LogHttp(settings_, "request not complete by its deadline, " +
                               std::to_string(request_.size()) + " bytes received");
        return ReadStep::kClose;
    }
    if (!completeness_.HeadEnded()) {
        // A head that did not end may have lost any part of its target or its headers.
        LogHttp(settings_, "request head cut short: " + std::to_string(request_.size()) +
                               " bytes without the blank line when " +
                               WhyReadingEnded(why, QuietLimit()) + "; no operation run");
        return ReadStep::kClose;
    }
    if (completeness_.IsCut(request_)) {
        // Answering what arrived would sign or encrypt a text the page did not send.
        LogHttp(settings_,
                "request body cut short: " + std::to_string(completeness_.BodyBytes(request_)) +
                    " of " + std::to_string(completeness_.AnnouncedBodyLength()) + " bytes when " +
                    WhyReadingEnded(why, QuietLimit()) + "; no operation run");
        return ReadStep::kClose;
    }
    return ReadStep::kAnswer;
}

}  // namespace quilmark::http