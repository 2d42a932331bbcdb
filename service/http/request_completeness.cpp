#include "service/http/request_completeness.h"

#include "service/common/text_codec.h"

namespace quilmark {

namespace {

// Finds `needle` in `text` from `from`, and moves `from` to where the next search must start
// so that a match across the end of this text is found once more bytes are appended.
std::optional<size_t> FindFrom(std::string_view text, std::string_view needle, size_t& from) {
    size_t at = text.find(needle, from);
    if (at != std::string_view::npos) return at;
    if (text.size() >= needle.size()) from = text.size() - needle.size() + 1;
    return std::nullopt;
}

constexpr std::string_view kLengthName = "Content-Length:";

}  // namespace

bool RequestCompleteness::IsComplete(std::string_view text) {
    if (!headerEnd_) {
        headerEnd_ = FindFrom(text, "\r\n\r\n", headerSearchFrom_);
        if (!headerEnd_) return false;
    }
    if (kind_ == Kind::kUnknown) {
        if (text.starts_with("GET") || text.starts_with("OPTIONS"))
            kind_ = Kind::kNoBody;
        else if (text.starts_with("POST"))
            kind_ = Kind::kPost;
        else
            kind_ = Kind::kOther;
    }
    if (kind_ == Kind::kNoBody) return true;
    if (kind_ != Kind::kPost) return false;

    if (!lengthAt_) {
        // The first occurrence anywhere in the text counts, and only after index 0.
        lengthAt_ = FindFrom(text, kLengthName, lengthSearchFrom_);
        if (lengthAt_ && *lengthAt_ == 0) {
            lengthSearchFrom_ = 1;
            lengthAt_ = FindFrom(text, kLengthName, lengthSearchFrom_);
        }
        if (!lengthAt_) return false;
    }
    if (!announced_) {
        // The character after the colon is always skipped; the value runs to the line feed.
        size_t valueAt = *lengthAt_ + kLengthName.size() + 1;
        if (text.size() <= valueAt) return false;
        if (newlineSearchFrom_ < valueAt) newlineSearchFrom_ = valueAt;
        size_t newline = text.find('\n', newlineSearchFrom_);
        if (newline == std::string_view::npos) {
            newlineSearchFrom_ = text.size();
            return false;
        }
        announced_ = ReadDecimal(text.substr(valueAt, newline - valueAt));
    }
    const uint64_t bodySize = text.size() - *headerEnd_ - 4;
    return *announced_ >= 0 && static_cast<uint64_t>(*announced_) == bodySize;
}

std::optional<uint64_t> RequestCompleteness::AnnouncedSize() const {
    if (!headerEnd_ || !announced_ || *announced_ < 0) return std::nullopt;
    return *headerEnd_ + 4 + static_cast<uint64_t>(*announced_);
}

}  // namespace quilmark
