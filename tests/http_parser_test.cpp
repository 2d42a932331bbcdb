// The request parser over a table of request texts.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "service/operation/web_server_base.h"
#include "testing/case_name.h"

namespace quilmark {
namespace {

using Params = std::map<std::string, std::string>;

// A request object without an operation of its own.
class Request : public operation::CWebServerBase {
  public:
    operation::HttpReply Operate() override { return WriteResponse(); }
};

// The parameters as texts of their own, to compare with a table.
Params Texts(const operation::ParamMap& params) {
    Params texts;
    for (const auto& [name, value] : params) texts.emplace(name, value);
    return texts;
}

struct ParseCase {
    const char* name;
    std::string text;
    bool result;
    std::string method;
    std::string path;
    Params params;
};

// Prints as its name, so test listings are the same on every run.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, FillsMethodPathAndParams) {
    const ParseCase& c = GetParam();
    Request request;
    request.SetRawRequest(c.text);
    EXPECT_EQ(request.Parse(), c.result);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(Texts(request.params), c.params);
    EXPECT_EQ(request.statusText, "200 OK");
}

const std::string kEnd = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Requests, ParseTable,
    ::testing::Values(
        ParseCase{"query",
                  "GET /QMGetCertsListInfo?a=1&b=2" + kEnd,
                  true,
                  "GET",
                  "/QMGetCertsListInfo",
                  {{"a", "1"}, {"b", "2"}}},
        ParseCase{"first_value_stays", "GET /x?a=1&a=2" + kEnd, true, "GET", "/x", {{"a", "1"}}},
        ParseCase{
            "piece_without_equals", "GET /x?flag" + kEnd, true, "GET", "/x", {{"flag", "flag"}}},
        ParseCase{"no_query", "GET /x" + kEnd, true, "GET", "/x", {}},
        ParseCase{"empty_pieces", "GET /x?&a=" + kEnd, true, "GET", "/x", {{"", ""}, {"a", ""}}},
        ParseCase{"no_protocol", "GET /x?a=1\r\n\r\n", true, "GET", "/x", {{"a", "1"}}},
        ParseCase{"blanks_before_target", "GET    /x?a=1" + kEnd, true, "GET", "/x", {{"a", "1"}}},
        ParseCase{"decoded_twice",
                  "GET /x?v=%2541&n%41=%20+" + kEnd,
                  true,
                  "GET",
                  "/x",
                  {{"n%41", " +"}, {"v", "A"}}},
        ParseCase{"cut_escape_at_end", "GET /x?v=ab%4" + kEnd, true, "GET", "/x", {{"v", "ab%4"}}},
        ParseCase{"lone_percent", "GET /x?v=%" + kEnd, true, "GET", "/x", {{"v", "%"}}},
        ParseCase{"odd_escape_yields_one_byte",
                  "GET /x?v=%G0%zz" + kEnd,
                  true,
                  "GET",
                  "/x",
                  {{"v", std::string("\x00", 1) + std::string(1, char((35 * 16 + 35) % 256))}}},
        ParseCase{"target_is_only_protocol", "GET HTTP/1.1\r\n\r\n", true, "GET", "", {}},
        ParseCase{"post_body",
                  "POST /QMDetachedSign?t=5 HTTP/1.1\r\nContent-Length: 25\r\n\r\n"
                  "PlainText=abc&CertIndex=0",
                  true,
                  "POST",
                  "/QMDetachedSign",
                  {{"CertIndex", "0"}, {"PlainText", "abc"}}},
        ParseCase{"post_without_question_mark",
                  "POST /QMDetachedSign HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1",
                  true,
                  "POST",
                  "/QMDetachedSign",
                  {{"a", "1"}}},
        ParseCase{"post_body_cut_to_length",
                  "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\na=1&b=2",
                  true,
                  "POST",
                  "/x",
                  {{"a", "1"}, {"b", "b"}}},
        ParseCase{"post_body_shorter_than_length",
                  "POST /x HTTP/1.1\r\nContent-Length: 50\r\n\r\na=1\r\n",
                  true,
                  "POST",
                  "/x",
                  {{"a", "1"}}},
        ParseCase{"post_without_length", "POST /x HTTP/1.1\r\n\r\na=1", false, "POST", "/x", {}},
        // Header names in any letter case, values without the blanks around them (RFC 9110).
        ParseCase{"post_lower_case_length",
                  "POST /x HTTP/1.1\r\ncontent-length: 3\r\n\r\na=1",
                  true,
                  "POST",
                  "/x",
                  {{"a", "1"}}},
        ParseCase{"post_length_without_blank",
                  "POST /x HTTP/1.1\r\nContent-Length:3\r\n\r\na=1&b=2",
                  true,
                  "POST",
                  "/x",
                  {{"a", "1"}}},
        // The first length counts, as for the worker, which refuses two different ones.
        ParseCase{"post_first_length_counts",
                  "POST /x HTTP/1.1\r\nContent-Length: 3\r\nCONTENT-LENGTH: 7\r\n\r\na=1&b=2",
                  true,
                  "POST",
                  "/x",
                  {{"a", "1"}}},
        ParseCase{"piece_without_equals_decoded_apart_from_its_name",
                  "GET /x?f%2541g&v=%2541" + kEnd,
                  true,
                  "GET",
                  "/x",
                  {{"f%2541g", "fAg"}, {"v", "A"}}},
        ParseCase{"post_without_body",
                  "POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
                  false,
                  "POST",
                  "/x",
                  {}},
        ParseCase{"options",
                  "OPTIONS /PortRight?a=1" + kEnd,
                  true,
                  "OPTIONS",
                  "/PortRight",
                  {{"a", "1"}}},
        ParseCase{"other_method", "PUT /x" + kEnd, false, "", "", {}},
        ParseCase{"line_feeds_only",
                  "GET /x?a=1 HTTP/1.1\nAccept: */*\n\n",
                  true,
                  "GET",
                  "/x",
                  {{"a", "1"}}}),
    testing::CaseName());

TEST(Parse, RequestLineWithoutTargetRaises) {
    for (const char* text : {"GET", "GET\r\n\r\n", "POST   \r\n", "OPTIONS\n"}) {
        Request request;
        request.SetRawRequest(text);
        EXPECT_THROW(request.Parse(), operation::RequestLineError) << text;
    }
}

TEST(Parse, EmptyTextChangesNothing) {
    Request request;
    EXPECT_FALSE(request.Parse());
    EXPECT_EQ(request.method, "");
}

TEST(Parse, ReadsHeaderFieldsByNameInAnyCase) {
    Request request;
    request.SetRawRequest(
        "OPTIONS /QMDetachedSign HTTP/1.1\r\n"
        "Accept: text/plain\r\n"
        "accept-language:zh-CN\r\n"
        "ACCEPT-ENCODING: gzip \r\n"
        "User-Agent: first\r\n"
        "User-Agent: second\r\n"
        "Access-Control-Request-Method: POST\r\n"
        "Access-Control-Request-Private-Network: true\r\n"
        "Origin: https://first.example\r\n"
        "origin: https://bank.example\r\n"
        "referer:   https://bank.example/login \r\n"
        "SEC-FETCH-SITE: cross-site\r\n"
        "authorization: basic dXNlcjpwYXNzOndvcmQ=\r\n"
        "\r\n"
        "Accept: after-the-blank-line\r\n");
    EXPECT_TRUE(request.Parse());
    EXPECT_EQ(request.acceptHeader, "after-the-blank-line");  // OPTIONS reads on past the blank
    EXPECT_EQ(request.acceptLanguageHeader, "zh-CN");
    EXPECT_EQ(request.acceptEncodingHeader, "gzip");
    EXPECT_EQ(request.userAgentHeader, "second");
    EXPECT_EQ(request.requestMethodHeader, "POST");
    EXPECT_EQ(request.privateNetworkHeader, "true");
    EXPECT_TRUE(request.IsPrivateNetworkPreflight());
    EXPECT_EQ(request.originHeader, "https://bank.example");
    EXPECT_EQ(request.refererHeader, "https://bank.example/login");
    EXPECT_EQ(request.fetchSiteHeader, "cross-site");
    EXPECT_TRUE(request.hasAuthorization);
    EXPECT_EQ(request.authUser, "user");
    EXPECT_EQ(request.authPassword, "pass:word");
}

TEST(Parse, PreflightNeedsExactTrueOnOptions) {
    for (const char* text :
         {"OPTIONS /x HTTP/1.1\r\nAccess-Control-Request-Private-Network: True\r\n\r\n",
          "GET /x HTTP/1.1\r\nAccess-Control-Request-Private-Network: true\r\n\r\n"}) {
        Request request;
        request.SetRawRequest(text);
        request.Parse();
        EXPECT_FALSE(request.IsPrivateNetworkPreflight()) << text;
    }
}

TEST(Contract, ParamsAndMembers) {
    Request request;
    request.SetParam("a", "1");
    request.SetParam("a", "2");
    request.SetParam("empty", "");
    EXPECT_EQ(request.GetParam("a"), "1");
    EXPECT_EQ(request.GetParam("A"), "");
    EXPECT_EQ(request.params.count("empty"), 0u);
    EXPECT_EQ(request.ReplaceParam("a", "3"), 0);
    EXPECT_EQ(request.GetParam("a"), "3");
    EXPECT_EQ(request.ReplaceParam("absent", "x"), -1);
    EXPECT_EQ(request.params.count("absent"), 0u);

    request.SetReplyMember("errorCode", "0");
    request.SetReplyMember("errorCode", "-20001");
    request.SetReplyMember("signedData", "s");
    request.SetReplyMember("Data", "x");
    request.SetReplyMember("", "ignored");
    EXPECT_EQ(request.GetReplyMember("errorCode"), "0");
    EXPECT_EQ(request.MemberObject(), R"([{"Data":"x","errorCode":"0","signedData":"s"}])");
    request.SetRawReply("[1]");
    request.ClearReply();
    EXPECT_EQ(request.MemberObject(), "[{}]");
    EXPECT_EQ(request.rawReply, "");
}

}  // namespace
}  // namespace quilmark
