// When the worker stops reading: a table of request texts, each fed in every way it can
// arrive (all at once, byte by byte, and in two pieces at every split point).
#include "service/http/request_completeness.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/case_name.h"

namespace quilmark {

using http::FramingError;
using http::RequestCompleteness;

namespace {

struct CompletenessCase {
    const char* name;
    std::string text;
    bool complete;
};

// Prints as its name, so test listings are the same on every run.
void PrintTo(const CompletenessCase& c, std::ostream* os) {
    *os << c.name;
}

// True when the test says complete after feeding `text` in pieces that end at `cuts`.
bool FeedInPieces(const std::string& text, const std::vector<size_t>& cuts) {
    RequestCompleteness test;
    bool complete = false;
    for (size_t cut : cuts) {
        complete = test.IsComplete(std::string_view(text).substr(0, cut));
        if (complete && cut != text.size()) return false;  // reported too early
    }
    return complete;
}

class CompletenessTable : public ::testing::TestWithParam<CompletenessCase> {};

TEST_P(CompletenessTable, SameAnswerHoweverTheBytesArrive) {
    const CompletenessCase& c = GetParam();
    EXPECT_EQ(FeedInPieces(c.text, {c.text.size()}), c.complete) << "at once";
    std::vector<size_t> bytes;
    for (size_t i = 1; i <= c.text.size(); ++i) bytes.push_back(i);
    EXPECT_EQ(FeedInPieces(c.text, bytes), c.complete) << "byte by byte";
    for (size_t split = 1; split < c.text.size(); ++split) {
        EXPECT_EQ(FeedInPieces(c.text, {split, c.text.size()}), c.complete) << "split " << split;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CompletenessTable,
    ::testing::Values(
        CompletenessCase{"get", "GET /x?a=1 HTTP/1.1\r\nHost: h\r\n\r\n", true},
        CompletenessCase{"get_headers_open", "GET /x HTTP/1.1\r\nHost: h\r\n", false},
        CompletenessCase{
            "preflight",
            "OPTIONS /x HTTP/1.1\r\nAccess-Control-Request-Private-Network: true\r\n\r\n", true},
        CompletenessCase{"post_exact", "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1", true},
        CompletenessCase{"post_body_short", "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\na=1",
                         false},
        CompletenessCase{"post_body_longer",
                         "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\na=12345678&b", false},
        CompletenessCase{"post_no_length", "POST /x HTTP/1.1\r\nHost: h\r\n\r\na=1", false},
        // A length read from its first digit whatever the blanks after the colon: a body
        // shorter than the digits say is never taken as whole.
        CompletenessCase{"post_length_without_blank_reads_all_digits",
                         "POST /x HTTP/1.1\r\nContent-Length:12\r\n\r\nab", false},
        CompletenessCase{"post_length_without_blank_twelve_bytes",
                         "POST /x HTTP/1.1\r\nContent-Length:12\r\n\r\nabcdefghijkl", true},
        CompletenessCase{"post_empty_body", "POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true},
        // Header names compare without regard to case (Node's fetch sends them in lower case).
        CompletenessCase{"post_lower_case_name", "POST /x HTTP/1.1\r\ncontent-length: 3\r\n\r\na=1",
                         true},
        CompletenessCase{"post_bare_line_feeds", "POST /x HTTP/1.1\ncontent-length: 3\n\na=1",
                         true},
        CompletenessCase{"post_lengths_differ",
                         "POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\na=1",
                         false},
        CompletenessCase{"put", "PUT /x HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1", false},
        CompletenessCase{"length_name_in_body_is_no_header",
                         "POST /x HTTP/1.1\r\n\r\nContent-Length: 0\n", false},
        CompletenessCase{"post_length_blanks", "POST /x HTTP/1.1\r\nContent-Length:    2\r\n\r\nab",
                         true}),
    testing::CaseName());

// What the worker decides when reading stops before the request is complete.
struct StoppedCase {
    const char* name;
    std::string text;
    bool cut;
    bool expectsContinue;
};

// Prints as its name, so test listings are the same on every run.
void PrintTo(const StoppedCase& c, std::ostream* os) {
    *os << c.name;
}

class StoppedTable : public ::testing::TestWithParam<StoppedCase> {};

TEST_P(StoppedTable, CutAndContinue) {
    const StoppedCase& c = GetParam();
    RequestCompleteness test;
    test.IsComplete(c.text);
    EXPECT_EQ(test.IsCut(c.text), c.cut);
    EXPECT_EQ(test.ExpectsContinue(), c.expectsContinue);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, StoppedTable,
    ::testing::Values(
        StoppedCase{"body_short", "POST /x HTTP/1.1\r\nContent-Length: 10\r\n\r\na=1", true, false},
        StoppedCase{"head_cut_after_length", "POST /x HTTP/1.1\r\nContent-Length: 10\r\nHo", true,
                    false},
        StoppedCase{"body_longer", "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\na=1", false,
                    false},
        StoppedCase{"no_length", "POST /x HTTP/1.1\r\n\r\na=1", false, false},
        StoppedCase{"get_without_blank_line", "GET /x?a=1 HTTP/1.1\r\n", true, false},
        StoppedCase{"expect_continue",
                    "POST /x HTTP/1.1\r\nexpect: 100-Continue\r\nContent-Length: 5\r\n\r\n", true,
                    true},
        StoppedCase{"expect_before_the_head_ends",
                    "POST /x HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n", true,
                    false},
        StoppedCase{"expect_other", "POST /x HTTP/1.1\r\nExpect: something\r\n\r\n", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Heads whose body cannot be told from what follows (RFC 9112, sections 5.1 and 6).
TEST(RequestCompleteness, FramingFaults) {
    struct Case {
        const char* header;
        FramingError framing;
    } cases[] = {
        {"Content-Length: 3", FramingError::kNone},
        {"Content-Length:3", FramingError::kNone},
        {"Content-Length: 3\r\nContent-Length: 3", FramingError::kNone},
        {"Content-Length: -1", FramingError::kBadLength},
        {"Content-Length: +3", FramingError::kBadLength},
        {"Content-Length: 3x", FramingError::kBadLength},
        {"Content-Length: 3, 3", FramingError::kBadLength},
        {"Content-Length:", FramingError::kBadLength},
        {"Content-Length : 3", FramingError::kBlankBeforeColon},
        {"Content-Length\t: 3", FramingError::kBlankBeforeColon},
        {"Origin : https://evil.example\r\nContent-Length: 3", FramingError::kBlankBeforeColon},
        {"Content-Length: 3\r\ncontent-length: 4", FramingError::kLengthsDiffer},
        {"Transfer-Encoding: chunked", FramingError::kTransferEncoding},
        {"transfer-encoding: gzip, chunked\r\nContent-Length: 3", FramingError::kTransferEncoding},
    };
    for (const Case& c : cases) {
        std::string text = std::string("POST /x HTTP/1.1\r\n") + c.header + "\r\n\r\na=1";
        RequestCompleteness test;
        EXPECT_EQ(test.IsComplete(text), c.framing == FramingError::kNone) << c.header;
        EXPECT_EQ(test.Framing(), c.framing) << c.header;
    }
    RequestCompleteness get;
    EXPECT_FALSE(get.IsComplete("GET /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
    EXPECT_EQ(get.Framing(), FramingError::kTransferEncoding);
}

TEST(RequestCompleteness, AnnouncedSize) {
    RequestCompleteness test;
    std::string head = "POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\n";
    EXPECT_FALSE(test.IsComplete(head));
    EXPECT_EQ(test.AnnouncedSize().value_or(0), head.size() + 100);
}

}  // namespace
}  // namespace quilmark
