#pragma once
// Decides after each read whether the request text holds a whole request. The text only grows
// by appending, and a large body arrives in thousands of passes, so the test keeps what it has
// found between passes and looks only at the new bytes: O(size) over the whole request.
//
// A request is complete when its headers have ended ("\r\n\r\n") and
//  - it is a GET or an OPTIONS request (neither carries a body), or
//  - it is a POST whose "Content-Length:" value equals the count of bytes after the blank line.
// Every other request is read until a pass brings nothing (the receive timeout).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quilmark {

class RequestCompleteness {
  public:
    // `text` is the whole request text so far; it must extend the text of the previous call.
    bool IsComplete(std::string_view text);

    // The whole request size the POST announces (headers, blank line and body), once known.
    std::optional<uint64_t> AnnouncedSize() const;

  private:
    enum class Kind { kUnknown, kNoBody, kPost, kOther };

    size_t headerSearchFrom_ = 0;
    std::optional<size_t> headerEnd_;  // index of the first "\r\n\r\n"
    Kind kind_ = Kind::kUnknown;
    size_t lengthSearchFrom_ = 0;
    std::optional<size_t> lengthAt_;  // index of the first "Content-Length:"
    size_t newlineSearchFrom_ = 0;
    std::optional<int64_t> announced_;
};

}  // namespace quilmark
