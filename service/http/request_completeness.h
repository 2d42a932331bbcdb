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
// answered unless it is cut: it announced a body length and fewer bytes than that arrived.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quilmark {

class RequestCompleteness {
  public:
    // `text` is the whole request text so far; it must extend the text of the previous call.
    bool IsComplete(std::string_view text);

    // The whole request size the head announces (head, blank line and body), once the head has
    // ended with a Content-Length line.
    std::optional<uint64_t> AnnouncedSize() const;

    // The head has ended and asks for "100-continue" before its body (RFC 9110, 10.1.1).
    bool ExpectsContinue() const { return headEnd_.has_value() && expectsContinue_; }

    // Two Content-Length lines with different values: the body cannot be told (RFC 9112, 6.3).
    bool LengthsConflict() const { return lengthsConflict_; }

    // The head announced a body length and `text` (the text of the last call) holds fewer body
    // bytes than that; a head that has not ended holds none.
    bool IsCut(std::string_view text) const;

    // Body bytes in `text`, and the length the head announced (0 when it announced none).
    uint64_t BodyBytes(std::string_view text) const;
    uint64_t AnnouncedBodyLength() const { return announced_.value_or(0); }

  private:
    enum class Kind { kUnknown, kNoBody, kPost, kOther };

    void ScanHead(std::string_view text);
    void ReadHeaderLine(std::string_view line);

    size_t lineStart_ = 0;           // where the line being read begins
    size_t searchFrom_ = 0;          // where the search for its line feed goes on
    std::optional<size_t> headEnd_;  // index of the first body byte
    Kind kind_ = Kind::kUnknown;
    bool lengthSeen_ = false;
    std::optional<uint64_t> announced_;
    bool lengthsConflict_ = false;
    bool expectsContinue_ = false;
};

}  // namespace quilmark
