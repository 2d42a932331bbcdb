/*
 * Tells whether a growing request text holds a whole request, without rescanning old bytes.
 * ScanHead picks up from the saved line start and search point, and hands each header line to
 * ReadHeaderLine. ReadHeaderLine records the first framing fault, the Content-Length and any
 * Expect: 100-continue. IsComplete scans first, then classifies the method once. AnnouncedSize,
 * BodyBytes and IsCut only read the head end and announced length kept by earlier scans.
 */
#include "service/http/request_completeness.h"

#include "service/common/text_codec.h"
#include "service/operation/request_head.h"

namespace quilmark::http {

void RequestCompleteness::ScanHead(std::string_view text) {
    while (!headEnd_) {
        size_t newline = text.find('\n', searchFrom_);
        if (newline == std::string_view::npos) {
            // lineStart_ stays put, so an unfinished line is read whole once its line feed
            // arrives, while the search resumes at the new bytes.
            searchFrom_ = text.size();
            return;
        }
        std::string_view line = text.substr(lineStart_, newline + 1 - lineStart_);
        if (lineStart_ > 0) {  // the request line carries no header
            if (operation::IsBlankLine(line)) {
                headEnd_ = newline + 1;
            } else {
                ReadHeaderLine(line.substr(0, line.find_first_of("\r\n")));
            }
        }
        lineStart_ = searchFrom_ = newline + 1;
    }
}

void RequestCompleteness::ReadHeaderLine(std::string_view line) {
    std::optional<operation::HeaderField> field = operation::SplitHeaderLine(line);
    // After the first fault, later lines are ignored, so Framing reports the first one; a line
    // that cannot be split is skipped.
    if (!field || framing_ != FramingError::kNone) return;
    if (operation::HasBlankBeforeColon(*field)) {
        framing_ = FramingError::kBlankBeforeColon;
    } else if (operation::IsHeader(*field, "Content-Length")) {
        std::optional<uint64_t> value = operation::ContentLengthValue(field->value);
        if (!value) {
            framing_ = FramingError::kBadLength;
        } else if (!announced_) {
            announced_ = value;
        } else if (*value != *announced_) {
            framing_ = FramingError::kLengthsDiffer;
        }
    } else if (IsHeader(*field, "Transfer-Encoding")) {
        framing_ = FramingError::kTransferEncoding;
    } else if (IsHeader(*field, "Expect")) {
        if (EqualsIgnoringAsciiCase(field->value, "100-continue")) expectsContinue_ = true;
    }
}

bool RequestCompleteness::IsComplete(std::string_view text) {
    ScanHead(text);
    if (!headEnd_ || framing_ != FramingError::kNone) return false;
    if (kind_ == Kind::kUnknown) {
        // The method is classified only after the head has ended, and then kept for every later
        // call.
        if (text.starts_with("GET") || text.starts_with("OPTIONS"))
            kind_ = Kind::kNoBody;
        else if (text.starts_with("POST"))
            kind_ = Kind::kPost;
        else
            kind_ = Kind::kOther;
    }
    if (kind_ == Kind::kNoBody) return true;
    // A POST without Content-Length, or any other method, is never complete; it is read until a
    // pass brings nothing.
    if (kind_ != Kind::kPost || !announced_) return false;
    // Equality, not at least: a body longer than announced never completes.
    return BodyBytes(text) == *announced_;
}

std::optional<uint64_t> RequestCompleteness::AnnouncedSize() const {
    if (!headEnd_ || !announced_) return std::nullopt;
    // Saturates instead of wrapping: a head end of 100 with an announced length of UINT64_MAX-50
    // gives UINT64_MAX.
    return *announced_ > UINT64_MAX - *headEnd_ ? UINT64_MAX : *headEnd_ + *announced_;
}

uint64_t RequestCompleteness::BodyBytes(std::string_view text) const {
    if (!headEnd_ || text.size() < *headEnd_) return 0;
    return text.size() - *headEnd_;
}

bool RequestCompleteness::IsCut(std::string_view text) const {
    if (!headEnd_) return true;
    // A head that ended without a Content-Length is never cut.
    return announced_.has_value() && BodyBytes(text) < *announced_;
}

}  // namespace quilmark::http
