#pragma once
// Decides after each read whether the request text holds a whole request, and when reading has
// stopped without one, whether what arrived may be answered at all. The text only grows by
// appending, and a large body arrives in thousands of passes, so the test keeps what it has
// found between passes and looks only at the new bytes: O(size) over the whole request. The
// head is read as the parser reads it (service/operation/request_head.h).
//
// A request is complete when its head has ended (the blank line) and
//  - it is a GET or an OPTIONS request (neither carries a body), or
//  - it is a POST whose Content-Length value equals the count of bytes after the blank line.
// Every other request is read until a pass brings nothing (the receive wait); it is then
// answered unless it is cut: its head did not end, or it announced a body length and fewer bytes
// than that arrived. A head whose framing cannot be trusted (RFC 9112, section 6) is never
// complete; the worker refuses it (Framing).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quilmark::http {

// Why a head's body cannot be told apart from what follows it.
enum class FramingError {
    kNone,
    kBadLength,         // a Content-Length value that is not a plain decimal number
    kLengthsDiffer,     // two Content-Length lines with different values
    kBlankBeforeColon,  // a header name followed by a blank or a tab before its colon
    kTransferEncoding,  // a body in a transfer coding (chunked), which is not read
};

class RequestCompleteness {
  public:
    // `text` is the whole request text so far; it must extend the text of the previous call.
    bool IsComplete(std::string_view text);

    // The whole request size the head announces (head, blank line and body), once the head has
    // ended with a Content-Length line.
    std::optional<uint64_t> AnnouncedSize() const;

    // The head has ended and asks for "100-continue" before its body (RFC 9110, 10.1.1).
    bool ExpectsContinue() const { return headEnd_.has_value() && expectsContinue_; }

    // The first framing fault of the head, as far as it has been read.
    FramingError Framing() const { return framing_; }

    // The head has ended; HeadSize() is then the size of the head with its blank line.
    bool HeadEnded() const { return headEnd_.has_value(); }
    size_t HeadSize() const { return headEnd_.value_or(0); }

    // Reading stopped with `text` (the text of the last call): the head has not ended, or it
    // announced a body length and `text` holds fewer body bytes than that.
    bool IsCut(std::string_view text) const;

    // Body bytes in `text`, and the length the head announced (0 when it announced none).
    uint64_t BodyBytes(std::string_view text) const;
    uint64_t AnnouncedBodyLength() const { return announced_.value_or(0); }
    bool LengthAnnounced() const { return announced_.has_value(); }

  private:
    enum class Kind { kUnknown, kNoBody, kPost, kOther };

    void ScanHead(std::string_view text);
    void ReadHeaderLine(std::string_view line);

    size_t lineStart_ = 0;           // where the line being read begins
    size_t searchFrom_ = 0;          // where the search for its line feed goes on
    std::optional<size_t> headEnd_;  // index of the first body byte
    Kind kind_ = Kind::kUnknown;
    std::optional<uint64_t> announced_;
    FramingError framing_ = FramingError::kNone;
    bool expectsContinue_ = false;
};

}  // namespace quilmark::http