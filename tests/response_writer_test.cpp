// The reply text: status line, headers in order, the body and its JSONP wrapper.
#include "service/operation/response_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service/common/base64.h"
#include "service/common/log_sink.h"
#include "service/host/log_writer.h"
#include "service/http/router.h"
#include "service/operation/web_server_base.h"
#include "testing/case_name.h"

namespace quilmark {

using operation::HttpReply;
using operation::IsSafeCallbackName;

namespace {

// A bare CWebServerBase with no operation of its own: Operate only writes the reply, so every test
// here sees the writer acting on whatever request, members and raw reply it was given.
class Request : public operation::CWebServerBase {
  public:
    HttpReply Operate() override { return WriteResponse(); }
};

// The reply with its date replaced by a fixed one, so whole texts can be compared.
std::string Reply(const std::string& requestText, const std::map<std::string, std::string>& members,
                  const std::string& rawReply = "",
                  const std::string& allowedOrigin = "https://bank.example") {
    // The origin is set before anything is written because Expected puts it, unchanged, into the
    // Access-Control header; an empty one still yields the header with an empty value.
    Request request;
    request.allowedOrigin = allowedOrigin;
    request.SetRawRequest(requestText);
    // Parsing fills the query and headers that the writer reads: the callback parameter selects
    // the JSONP wrapper, and the private-network request header selects the preflight header.
    request.Parse();
    for (const auto& [name, value] : members) request.SetReplyMember(name, value);
    // An empty raw reply leaves the member object as the body; a non-empty one replaces it, as the
    // raw_list case shows where the errorCode member never appears.
    request.SetRawReply(rawReply);
    std::string reply = request.WriteResponse().Text();
    // "Date: " + "Www Mmm dd hh:mm:ss yyyy" + " GMT\r\n"
    size_t at = reply.find("\nDate: ");
    EXPECT_NE(at, std::string::npos) << reply;
    // Returning here keeps substr and replace from running on npos when the header is absent.
    if (at == std::string::npos) return reply;
    std::string date = reply.substr(at + 7, 24);
    EXPECT_EQ(reply.substr(at + 31, 6), " GMT\r\n") << reply;
    // 'A' must be an uppercase letter, 'a' a lowercase letter and '0' a digit; spaces and colons
    // must match exactly. For example, "Thu Jan 01 00:00:00 1970" fits.
    const char* shape = "Aaa Aaa 00 00:00:00 0000";
    for (size_t i = 0; i < date.size(); ++i) {
        char want = shape[i];
        char got = date[i];
        bool fits = want == 'A'   ? (got >= 'A' && got <= 'Z')
                    : want == 'a' ? (got >= 'a' && got <= 'z')
                    : want == '0' ? (got >= '0' && got <= '9')
                                  : got == want;
        EXPECT_TRUE(fits) << date;
    }
    // The 24 checked characters collapse to "D", which Expected writes as "Date: D GMT", so whole
    // replies compare byte for byte.
    return reply.replace(at + 7, 24, "D");
}

// The header order is fixed. Content-Length counts only the body, not the "\r\n" after it, so
// "[{}]" gives 4. The private-network header comes just before the origin header, and only for a
// preflight.
std::string Expected(const std::string& body, bool preflight = false,
                     const std::string& origin = "https://bank.example") {
    return "HTTP/1.1 200 OK\r\nDate: D GMT\r\nServer: MirelsWebserver (Windows)\r\n"
           "Connection: close\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" +
           (preflight ? "Access-Control-Allow-Private-Network: true\r\n" : "") +
           "Access-Control-Allow-origin: " + origin + "\r\n\r\n" + body + "\r\n";
}

// body is the expected body text after any JSONP wrapping; preflight says whether the
// private-network header is expected.
struct WriterCase {
    const char* name;
    std::string request;
    std::map<std::string, std::string> members;
    std::string rawReply;
    std::string body;
    bool preflight;
};

// Prints as its name, so test listings are the same on every run.
void PrintTo(const WriterCase& c, std::ostream* os) {
    *os << c.name;
}

class WriterTable : public ::testing::TestWithParam<WriterCase> {};

TEST_P(WriterTable, BuildsTheWholeReply) {
    const WriterCase& c = GetParam();
    EXPECT_EQ(Reply(c.request, c.members, c.rawReply), Expected(c.body, c.preflight));
}

// The case names become the test names through CaseName. In callback_with_markup_ignored the value
// is decoded twice to "<script>", fails the name check and is dropped, so the plain list is sent,
// just as in unsafe_callback_ignored.
INSTANTIATE_TEST_SUITE_P(
    Replies, WriterTable,
    ::testing::Values(
        WriterCase{"no_members", "GET /x HTTP/1.1\r\n\r\n", {}, "", "[{}]", false},
        WriterCase{"members_in_byte_order",
                   "GET /x HTTP/1.1\r\n\r\n",
                   {{"errorCode", "0"}, {"Data", "x"}},
                   "",
                   R"([{"Data":"x","errorCode":"0"}])",
                   false},
        WriterCase{"no_escaping",
                   "GET /x HTTP/1.1\r\n\r\n",
                   {{"a", "q\"\\"}},
                   "",
                   "[{\"a\":\"q\"\\\"}]",
                   false},
        WriterCase{"jsonp",
                   "GET /x?callback=cb HTTP/1.1\r\n\r\n",
                   {{"errorCode", "0"}},
                   "",
                   R"(cb([{"errorCode":"0"}]))",
                   false},
        WriterCase{"jsonp_dotted_name",
                   "GET /x?callback=jQuery.cb_1$ HTTP/1.1\r\n\r\n",
                   {},
                   "",
                   "jQuery.cb_1$([{}])",
                   false},
        WriterCase{"raw_list",
                   "GET /x HTTP/1.1\r\n\r\n",
                   {{"errorCode", "0"}},
                   "[{\"a\":\"1\"}]",
                   "[{\"a\":\"1\"}]",
                   false},
        WriterCase{
            "raw_list_jsonp", "GET /x?callback=f HTTP/1.1\r\n\r\n", {}, "[]", "f([])", false},
        WriterCase{"unsafe_callback_ignored",
                   "GET /x?callback=alert(document.domain)// HTTP/1.1\r\n\r\n",
                   {},
                   "",
                   "[{}]",
                   false},
        WriterCase{"callback_with_markup_ignored",
                   "GET /x?callback=%253Cscript%253E HTTP/1.1\r\n\r\n",
                   {},
                   "",
                   "[{}]",
                   false},
        WriterCase{"preflight",
                   "OPTIONS /x HTTP/1.1\r\nAccess-Control-Request-Private-Network: true\r\n\r\n",
                   {},
                   "",
                   "[{}]",
                   true},
        WriterCase{"unknown_method_still_200", "PUT /x HTTP/1.1\r\n\r\n", {}, "", "[{}]", false},
        // Values from 64 KiB on are sent as pieces of their own: the reply reads the same.
        WriterCase{"large_members_jsonp",
                   "GET /x?callback=cb HTTP/1.1\r\n\r\n",
                   {{"Big", std::string(65536, 'b')},
                    {"Data", std::string(65535, 'd')},
                    {"errorCode", "0"},
                    {"Large", std::string(100000, 'l')}},
                   "",
                   "cb([{\"Big\":\"" + std::string(65536, 'b') + "\",\"Data\":\"" +
                       std::string(65535, 'd') + "\",\"Large\":\"" + std::string(100000, 'l') +
                       "\",\"errorCode\":\"0\"}])",
                   false},
        WriterCase{"large_raw_reply",
                   "GET /x HTTP/1.1\r\n\r\n",
                   {{"Large", std::string(100000, 'l')}},
                   "[" + std::string(70000, 'r') + "]",
                   "[" + std::string(70000, 'r') + "]",
                   false}),
    testing::CaseName());

// Parses a form POST of `body` from a page of any origin into `request`.
bool ParsePost(Request& request, const std::string& body) {
    // "*" lets a page of any origin post. The Content-Length must equal the body's size for the
    // whole form to be read.
    request.allowedOrigin = "*";
    request.SetRawRequest("POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body);
    return request.Parse();
}

// A value that lies in the request text is sent from there, in its place among the members,
// and keeps the first-value rule.
TEST(ResponseWriter, SendsAValueFromTheRequestText) {
    // "%2520" becomes "%20" after the first decoding and a blank after the second, so the stored
    // value is "hello world".
    const std::string body = "Value=hello%2520world&callback=cb";
    Request request;
    ASSERT_TRUE(ParsePost(request, body));
    // ParamBytes returns a writable span over the request's own storage; a name that is not
    // present gives an empty span.
    std::span<char> value = request.ParamBytes("Value");
    ASSERT_EQ(std::string_view(value.data(), value.size()), "hello world");
    EXPECT_TRUE(request.ParamBytes("Missing").empty());
    // The octet is changed in the request's storage before the member is set from it, so the reply
    // shows "hello_world".
    value[5] = '_';
    request.SetReplyMemberInRequest("Value", std::string_view(value.data(), value.size()));
    request.SetReplyMember("Value", "not this");
    request.SetReplyMember("errorCode", "0");
    request.SetReplyMemberInRequest("errorCode", std::string_view(value.data(), 5));
    EXPECT_EQ(request.GetReplyMember("Value"), "hello_world");
    EXPECT_EQ(request.GetReplyMember("errorCode"), "0");
    const std::string expected = R"(cb([{"Value":"hello_world","errorCode":"0"}]))";
    const std::string reply = request.WriteResponse().Text();
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + expected + "\r\n")) << reply;
    // Content-Length must count the callback wrapper too: here it is expected.size(), including
    // "cb(" and ")".
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"),
              std::string::npos)
        << reply;
}

// The Base64 of octets in the request text is made part by part as the reply is sent: the same
// octets as the encoder's whole text, in its place among the members, for lengths around a group
// and around the parts the reply makes, with the first-value rule.
TEST(ResponseWriter, SendsTheBase64OfOctetsInTheRequestText) {
    // This is the number of input octets whose Base64 fills one made part, at 4 characters per 3
    // octets rounded down to whole groups. A part of 10 characters, for example, would hold 10 / 4
    // * 3 = 6 octets.
    constexpr size_t kPartOctets = HttpReply::kMadePart / 4 * 3;
    std::string octets(3 * kPartOctets + 100, '\0');
    for (size_t i = 0; i < octets.size(); ++i)
        octets[i] = static_cast<char>((i * 7 + i / 251) % 256);
    // The sizes probe an empty value, lengths around one 3-octet group, lengths around one part's
    // worth of octets, a point inside the third part, and the full three parts plus 100.
    for (size_t size :
         {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, kPartOctets - 1, kPartOctets,
          kPartOctets + 1, kPartOctets + 2, 2 * kPartOctets + 4, octets.size()}) {
        // Percent escapes make the value any octets; it is decoded twice where the request holds
        // it, so "%" is escaped twice.
        std::string body = "Value=";
        for (size_t i = 0; i < size; ++i) {
            char escape[4];
            // The buffer holds "%XX" plus the terminating NUL, which is why it has 4 characters.
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<uint8_t>(octets[i]));
            body += octets[i] == '%' ? "%2525" : escape;
        }
        body += "&callback=cb";
        Request request;
        ASSERT_TRUE(ParsePost(request, body));
        std::span<char> value = request.ParamBytes("Value");
        ASSERT_EQ(std::string_view(value.data(), value.size()), octets.substr(0, size));
        // Only the span over the request's octets is handed over; the tests below check that the
        // encoded text, the reply text and the reply size all agree with the encoder's output.
        request.SetReplyMemberBase64OfRequest(
            "Data", std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
        request.SetReplyMember("Data", "not this");
        request.SetReplyMember("errorCode", "0");
        const std::string encoded = certstore::WebSafeBase64Encode(
            std::span(reinterpret_cast<const uint8_t*>(octets.data()), size));
        EXPECT_EQ(request.GetReplyMember("Data"), encoded) << size;
        const std::string expected = R"(cb([{"Data":")" + encoded + R"(","errorCode":"0"}]))";
        // MemberObject is the list without the callback: substr(3, size - 4) removes "cb(" and the
        // closing ")".
        EXPECT_EQ(request.MemberObject(), expected.substr(3, expected.size() - 4)) << size;
        const HttpReply reply = request.WriteResponse();
        const std::string text = reply.Text();
        EXPECT_TRUE(text.ends_with("\r\n\r\n" + expected + "\r\n")) << size;
        EXPECT_NE(text.find("Content-Length: " + std::to_string(expected.size()) + "\r\n"),
                  std::string::npos)
            << size;
        // The size counted over the reply's pieces must equal the length of the text it produces,
        // otherwise Content-Length and the bytes sent would differ.
        EXPECT_EQ(reply.size(), text.size()) << size;
    }
}

// A sender that writes a few octets at a time, as a connection that takes part of each write
// does, gets the same octets; a part is made once and stays while its octets are written.
TEST(ResponseWriter, MadePiecesResumeInsideAPart) {
    // Two whole parts plus 12 octets span three parts, which is why exactly three part-makings are
    // expected at the end.
    const size_t size = 2 * HttpReply::kMadePart + 12;
    auto storage = std::make_shared<const std::string>(size, 'x');
    size_t made = 0;
    HttpReply reply("head|");
    // The maker receives the offset of the part within the piece and a buffer to fill. The
    // storage's 'x' octets never reach the output; the letters written here do.
    reply.AppendMadePiece(storage, size, [&](size_t at, std::span<char> out) {
        ++made;
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>('a' + (at + i) % 26);
    });
    reply += "|tail";
    std::string expected = "head|";
    for (size_t i = 0; i < size; ++i) expected += static_cast<char>('a' + i % 26);
    expected += "|tail";
    // This first full pass through Text() also makes parts, which is why made is reset before the
    // piecewise pass.
    EXPECT_EQ(reply.size(), expected.size());
    EXPECT_EQ(reply.Text(), expected);

    made = 0;
    std::string sent;
    HttpReply::MadePart part;
    // The step runs 1, 978, 1955, 2932, 3909, 4886, 5863 % 5000 + 977 = 1840, and so on. These
    // uneven sizes make sends stop in the middle of parts.
    for (size_t index = 0, step = 1; index < reply.PieceCount(); ++index) {
        for (size_t at = 0; at < reply.PieceSize(index); step = step % 5000 + 977) {
            // The call can return fewer octets than remain in the piece. part carries the made
            // part from one call to the next.
            const std::string_view octets = reply.PieceFrom(index, at, part);
            ASSERT_FALSE(octets.empty());
            // A retried write after a refused one names the same octets at the same address.
            EXPECT_EQ(reply.PieceFrom(index, at, part).data(), octets.data());
            const size_t taken = std::min(step, octets.size());
            sent.append(octets.substr(0, taken));
            at += taken;
        }
    }
    EXPECT_EQ(sent, expected);
    // Three parts are each made once, however many PieceFrom calls read from them.
    EXPECT_EQ(made, 3u);
}

TEST(ResponseWriter, EmptyAccessControlValue) {
    EXPECT_EQ(Reply("GET /x HTTP/1.1\r\n\r\n", {}, "", ""), Expected("[{}]", false, ""));
}

// For an unlisted path the router sends its banner in place of the member list, still inside the
// callback, and clears the errorCode that was set before.
TEST(ResponseWriter, BannerReply) {
    http::CWebserverType router;
    router.allowedOrigin = "*";
    router.SetRawRequest("GET /unlisted?callback=f HTTP/1.1\r\n\r\n");
    router.Parse();
    router.SetReplyMember("errorCode", "-1");
    std::string reply = router.Operate().Text();
    EXPECT_TRUE(reply.ends_with(std::string("\r\n\r\nf(") + http::kServiceBanner + ")\r\n"))
        << reply;
    EXPECT_EQ(router.GetReplyMember("errorCode"), "");
}

TEST(ResponseWriter, LogsAFailedOutcomeAndTheEnd) {
    std::string dir = ::testing::TempDir() + "quilmark-writer-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so dir then names the directory it created.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    ASSERT_EQ(host::LogWriter::Instance().SetPath(dir + "/log"), 0);
    SetLogSink(host::WriteLogLine);
    // The three requests carry a failing code, a success code and no code. Only the failing one
    // adds a line with its code; each of them logs the end line.
    for (const char* code : {"-20001", "0", ""}) {
        Request request;
        request.SetRawRequest("GET /QMRawSign HTTP/1.1\r\n\r\n");
        request.Parse();
        if (*code) request.SetReplyMember("errorCode", code);
        request.WriteResponse();
    }
    // A failure keeps its detail for the log; a later failure changes neither code nor detail.
    Request failed;
    failed.SetRawRequest("GET /QMBase64Encode HTTP/1.1\r\n\r\n");
    failed.Parse();
    failed.SetFailure(OperationFailure(err::kGeneral, "parameter \"PlainText\" is empty"));
    // The reply shows "-20001" after both calls, and the log keeps the first call's detail.
    failed.SetFailure(OperationFailure(err::kBadIndex, "second"));
    EXPECT_TRUE(
        failed.WriteResponse().Text().ends_with("\r\n\r\n"
                                                R"([{"errorCode":"-20001"}])"
                                                "\r\n"));
    // The sink is cleared before the file is read, so later tests do not write into a directory
    // that is about to be removed.
    SetLogSink(nullptr);
    std::ifstream in(dir + "/log0", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> messages;
    // Each message is taken from 9 characters past a " N " marker up to the end of that line.
    for (size_t at = log.find(" N "); at != std::string::npos; at = log.find(" N ", at + 1)) {
        messages.push_back(log.substr(at + 9, log.find("\r\n", at) - at - 9));
    }
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "OrvexQuilmarkCNG '-20001'", "/QMRawSign 'Operate End '",
                            "/QMRawSign 'Operate End '", "/QMRawSign 'Operate End '",
                            "OrvexQuilmarkCNG '-20001 parameter \"PlainText\" is empty'",
                            "/QMBase64Encode 'Operate End '"}));
    std::filesystem::remove_all(dir);
}

TEST(ResponseWriter, CallbackNames) {
    // A good name is made of dot-separated parts of letters, digits, '_' and '$'. No part may be
    // empty or start with a digit ("a.1b" fails), and non-ASCII octets are refused.
    for (const char* good : {"cb", "_", "$", "a.b.c", "jQuery1124_1699", "x9"}) {
        EXPECT_TRUE(IsSafeCallbackName(good)) << good;
    }
    for (const char* bad :
         {"", "9a", "a..b", ".a", "a.", "a-b", "a b", "a(1)", "a;b", "a.1b", "<script>", "a\xE4"}) {
        EXPECT_FALSE(IsSafeCallbackName(bad)) << bad;
    }
    EXPECT_TRUE(IsSafeCallbackName(std::string(operation::kMaxCallbackLength, 'a')));
    EXPECT_FALSE(IsSafeCallbackName(std::string(operation::kMaxCallbackLength + 1, 'a')));
}

TEST(ResponseWriter, DateFormat) {
    // Time 0 is the epoch itself, which shows that the text is in UTC with the day padded to two
    // digits.
    EXPECT_EQ(operation::FormatReplyDate(0), "Thu Jan 01 00:00:00 1970");
    EXPECT_EQ(operation::FormatReplyDate(1709626150), "Tue Mar 05 08:09:10 2024");
}

}  // namespace
}  // namespace quilmark
