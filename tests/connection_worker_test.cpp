// One connection read and answered over a scripted in-memory stream: when a request is answered,
// when it is refused without a reply, and what the log says.
#include "service/http/connection_worker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "testing/memory_stream.h"

namespace quilmark {
namespace {

using testing::MemoryStream;
using testing::StreamStep;
using Kind = StreamStep::Kind;

std::vector<std::string> loggedMessages;

void CaptureLine(std::string_view, std::string_view message, int64_t) {
    loggedMessages.emplace_back(message);
}

StreamStep Bytes(std::string bytes) {
    return {Kind::kBytes, std::move(bytes)};
}

struct ConnectionCase {
    const char* name;
    std::vector<StreamStep> steps;
    std::string written;       // the start of what the worker wrote; "" for nothing at all
    std::string logged;        // a log message the connection must leave; "" for none of its own
    const char* origin = "*";  // the access-control setting
};

// Prints as its name, so test listings are the same on every run.
void PrintTo(const ConnectionCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectionTable : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(ConnectionTable, AnswersOrRefuses) {
    const ConnectionCase& c = GetParam();
    http::HttpSettings settings;
    settings.allowedOrigin = c.origin;
    settings.log = CaptureLine;
    loggedMessages.clear();
    MemoryStream stream(c.steps);
    ServeRequest(stream, settings);
    if (c.written.empty()) {
        EXPECT_EQ(stream.written(), "");
    } else {
        EXPECT_TRUE(stream.written().starts_with(c.written)) << stream.written();
    }
    if (c.logged.empty()) {
        EXPECT_TRUE(loggedMessages.empty()) << loggedMessages.front();
    } else {
        EXPECT_EQ(loggedMessages, std::vector<std::string>{c.logged});
    }
}

const std::string kHead = "POST /PortRight HTTP/1.1\r\nContent-Length: 12\r\n\r\n";
const std::string kReply = "HTTP/1.1 200 OK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Scripts, ConnectionTable,
    ::testing::Values(
        ConnectionCase{
            "whole_body_in_pieces", {Bytes(kHead), Bytes("callb"), Bytes("ack=f12")}, kReply, ""},
        ConnectionCase{
            "cut_by_the_receive_wait",
            {Bytes(kHead + "callback"), {Kind::kQuiet, ""}, Bytes("=f12")},
            "",
            "request body cut short: 8 of 12 bytes when nothing arrived for 10000 ms; no "
            "operation run"},
        ConnectionCase{"cut_by_a_close",
                       {Bytes(kHead + "call"), {Kind::kClose, ""}},
                       "",
                       "request body cut short: 4 of 12 bytes when the client closed the "
                       "connection; no operation run"},
        ConnectionCase{
            "cut_by_a_reset_in_the_head",
            {Bytes("POST /PortRight HTTP/1.1\r\nContent-Length: 12\r\nHost"), {Kind::kReset, ""}},
            "",
            "request head cut short: 50 bytes without the blank line when the connection failed; "
            "no operation run"},
        ConnectionCase{
            "zero_byte_cuts_the_body",
            {Bytes(kHead + std::string("callb\0ack=f1", 12)), {Kind::kQuiet, ""}},
            "",
            "request body cut short: 5 of 12 bytes when nothing arrived for 10000 ms; no "
            "operation run"},
        ConnectionCase{"deadline",
                       {Bytes("GET /PortRight?a=1"), {Kind::kDeadline, ""}},
                       "",
                       "request not complete by its deadline, 18 bytes received"},
        ConnectionCase{"no_length_answered_after_the_wait",
                       {Bytes("POST /PortRight HTTP/1.1\r\n\r\ncallback=f"), {Kind::kQuiet, ""}},
                       kReply,
                       ""},
        ConnectionCase{"longer_body_answered_after_the_wait",
                       {Bytes(kHead + "callback=f12&x"), {Kind::kQuiet, ""}},
                       kReply,
                       ""},
        ConnectionCase{"continue_before_the_body",
                       {Bytes("POST /PortRight HTTP/1.1\r\nExpect: 100-continue\r\n"
                              "Content-Length: 12\r\n\r\n"),
                        Bytes("callback=f12")},
                       std::string(http::kContinueReply) + kReply,
                       ""},
        // A head that never ended runs nothing, whatever it held up to then.
        ConnectionCase{"head_without_its_end",
                       {Bytes("GET /PortRight?callback=f HTTP/1.1\r\n"), {Kind::kQuiet, ""}},
                       "",
                       "request head cut short: 36 bytes without the blank line when nothing "
                       "arrived for 10000 ms; no operation run"},
        // Framing that cannot be trusted is refused with a status that says why (RFC 9112).
        ConnectionCase{"lengths_differ",
                       {Bytes("POST /PortRight HTTP/1.1\r\nContent-Length: 12\r\n"
                              "content-length: 13\r\n\r\ncallback=f12")},
                       "HTTP/1.1 400 Bad Request\r\n",
                       "request refused: two Content-Length lines with different values"},
        ConnectionCase{"negative_length",
                       {Bytes("POST /PortRight HTTP/1.1\r\nContent-Length: -1\r\n\r\nx=1")},
                       "HTTP/1.1 400 Bad Request\r\n",
                       "request refused: Content-Length is not a decimal number"},
        ConnectionCase{"blank_before_the_colon",
                       {Bytes("POST /PortRight HTTP/1.1\r\nContent-Length : 3\r\n\r\nx=1")},
                       "HTTP/1.1 400 Bad Request\r\n",
                       "request refused: a blank between a header name and its colon"},
        ConnectionCase{"chunked",
                       {Bytes("POST /PortRight HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "3\r\nx=1\r\n0\r\n\r\n"),
                        {Kind::kQuiet, ""}},
                       "HTTP/1.1 411 Length Required\r\n",
                       "request refused: a body in a transfer coding (chunked) is not read: send "
                       "it with Content-Length"},
        // A page that may not run operations gets the banner on its head; the body that follows
        // is read and dropped.
        ConnectionCase{"foreign_origin_refused_on_its_head",
                       {Bytes("POST /PortRight HTTP/1.1\r\nOrigin: https://evil.example\r\n"
                              "Content-Length: 100000\r\n\r\n"),
                        Bytes(std::string(50000, 'a')), Bytes(std::string(50000, 'a'))},
                       kReply,
                       "origin not allowed; its body is not read",
                       "https://bank.example"},
        ConnectionCase{"announced_size_past_the_limit",
                       {Bytes("POST /PortRight HTTP/1.1\r\nContent-Length: 314572800\r\n\r\n")},
                       "",
                       "ssl readDATA length limit out return"},
        ConnectionCase{"nothing_arrives", {{Kind::kClose, ""}}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// When the other connections hold all the room for requests, a request is answered with the code
// of memory that could not be had, not dropped in silence.
TEST(RequestBudget, RequestPastTheBudgetGetsACode) {
    http::HttpSettings settings;
    settings.allowedOrigin = "*";
    http::RequestMemory others;
    others.HoldAnyway(http::kRequestMemoryBudget - 10);
    MemoryStream stream({Bytes("GET /PortRight?a=1 HTTP/1.1\r\n\r\n")});
    ServeRequest(stream, settings);
    EXPECT_TRUE(stream.written().ends_with("\r\n\r\n[{\"errorCode\":\"-20000\"}]\r\n"))
        << stream.written();
    others.Release();
    MemoryStream next({Bytes("GET /PortRight?a=1 HTTP/1.1\r\n\r\n")});
    ServeRequest(next, settings);
    EXPECT_TRUE(next.written().ends_with("\r\n\r\n[{\"errorCode\":\"0\"}]\r\n")) << next.written();
}

// A request whose answer fails and whose banner reply fails too (here the log refuses the
// banner's line) closes the connection without a reply, and the log says so, with the
// exception's text and nothing of the request.
TEST(FailedAnswer, ClosesTheConnectionAndSaysWhy) {
    http::HttpSettings settings;
    settings.allowedOrigin = "*";
    settings.log = [](std::string_view source, std::string_view message, int64_t number) {
        if (source == "/NoSuchOperation") throw std::runtime_error("log line refused");
        CaptureLine(source, message, number);
    };
    loggedMessages.clear();
    MemoryStream stream({Bytes("GET /NoSuchOperation?UsbKeyPin=123456 HTTP/1.1\r\n\r\n")});
    ServeRequest(stream, settings);
    EXPECT_EQ(stream.written(), "");
    ASSERT_FALSE(loggedMessages.empty());
    EXPECT_EQ(loggedMessages.front(), "no reply, the connection is closed: log line refused");
    for (const std::string& line : loggedMessages)
        EXPECT_EQ(line.find("123456"), std::string::npos) << line;
}

}  // namespace
}  // namespace quilmark
