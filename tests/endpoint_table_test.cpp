// The endpoint table as the router builds it from the families' own tables, and what a routed
// path without a written operation answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "service/certstore/web_operate_quilmark.h"
#include "service/enroll/web_operate_net_enroll_sm2_cfca.h"
#include "service/enroll/web_operate_net_enroll_sm2_skf.h"
#include "service/http/connection_worker.h"
#include "service/http/router.h"

namespace quilmark {

using http::CWebserverType;
using http::kFamilyCount;
using http::kServiceBanner;

namespace {

struct RouteCase {
    const char* name;
    const char* path;
    bool found;
    int family;
    int32_t index;
};

// Prints as its name, so test listings are the same on every run.
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

class RouteTable : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTable, RoutesExactPathsOnly) {
    const RouteCase& c = GetParam();
    http::RouteResult route = CWebserverType::Route(c.path);
    EXPECT_EQ(route.found, c.found);
    EXPECT_EQ(route.family, c.found ? c.family : -1);
    EXPECT_EQ(route.index, c.found ? c.index : -1);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RouteTable,
    ::testing::Values(RouteCase{"first_of_family_0", "/PortRight", true, 0, 0},
                      RouteCase{"version", "/GetVersion", true, 0, 2},
                      RouteCase{"detached_sign", "/QMDetachedSign", true, 0, 6},
                      RouteCase{"last_of_family_0", "/QMBigFileHash", true, 0, 42},
                      RouteCase{"first_of_family_1", "/QMGetRsaCspListProvider", true, 1, 0},
                      RouteCase{"last_of_family_3", "/QMSm2SkfImportSignEncX509Cert", true, 3, 29},
                      RouteCase{"family_5", "/QMSkfDetachedSign", true, 5, 3},
                      RouteCase{"first_of_family_6", "/QMLoadExtendDLL", true, 6, 0},
                      RouteCase{"last_of_family_6", "/QMCallDLLFuncParameterOutCPtrOne", true, 6,
                                5},
                      RouteCase{"empty", "", false, 0, 0}, RouteCase{"root", "/", false, 0, 0},
                      RouteCase{"lower_case", "/qmdetachedsign", false, 0, 0},
                      RouteCase{"trailing_slash", "/QMDetachedSign/", false, 0, 0},
                      RouteCase{"trailing_blank", "/QMDetachedSign ", false, 0, 0},
                      RouteCase{"no_slash", "QMDetachedSign", false, 0, 0},
                      RouteCase{"prefix_only", "/QMDetachedSig", false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Every path of every family routes back to its own family and position, so no path is listed
// twice and the positions are the operation numbers the families dispatch on.
TEST(EndpointTable, FamiliesHoldTheirCountsOfDistinctPaths) {
    constexpr std::array<size_t, kFamilyCount> kCounts = {43, 28, 14, 30, 9, 11, 6};
    std::set<std::string_view> seen;
    for (int family = 0; family < kFamilyCount; ++family) {
        const auto& paths = CWebserverType::Family(family).paths();
        EXPECT_EQ(paths.size(), kCounts[family]) << "family " << family;
        for (size_t index = 0; index < paths.size(); ++index) {
            EXPECT_TRUE(paths[index].starts_with("/")) << paths[index];
            EXPECT_TRUE(seen.insert(paths[index]).second) << paths[index];
            http::RouteResult route = CWebserverType::Route(paths[index]);
            EXPECT_EQ(route.family, family) << paths[index];
            EXPECT_EQ(route.index, static_cast<int32_t>(index)) << paths[index];
        }
        EXPECT_NE(CWebserverType::CreateOperation(family), nullptr) << "family " << family;
    }
    EXPECT_EQ(seen.size(), 141u);
    EXPECT_EQ(CWebserverType::CreateOperation(-1), nullptr);
    EXPECT_EQ(CWebserverType::CreateOperation(kFamilyCount), nullptr);
}

std::vector<std::pair<std::string, std::string>> loggedLines;

void CaptureLine(std::string_view source, std::string_view message, int64_t) {
    loggedLines.emplace_back(source, message);
}

std::string BodyOf(const std::string& reply) {
    size_t blank = reply.find("\r\n\r\n");
    return blank == std::string::npos ? reply : reply.substr(blank + 4, reply.size() - blank - 6);
}

struct AnswerCase {
    const char* name;
    std::string request;
    std::string body;
    std::pair<std::string, std::string> logLine;  // the line that says why
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class RoutedAnswers : public ::testing::TestWithParam<AnswerCase> {};

// A routed path whose operation is not written answers a code a page reads as failure; a
// request that gets the banner says why in the log.
TEST_P(RoutedAnswers, AnswerAndLogLine) {
    const AnswerCase& c = GetParam();
    http::HttpSettings settings;
    settings.allowedOrigin = "https://bank.example";
    settings.log = CaptureLine;
    loggedLines.clear();
    EXPECT_EQ(BodyOf(http::AnswerRequest(c.request, settings).Text()), c.body);
    EXPECT_NE(std::find(loggedLines.begin(), loggedLines.end(), c.logLine), loggedLines.end())
        << c.logLine.first << " " << c.logLine.second;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RoutedAnswers,
    ::testing::Values(AnswerCase{"unlisted_path",
                                 "GET /QMNoSuchThing HTTP/1.1\r\n\r\n",
                                 kServiceBanner,
                                 {"/QMNoSuchThing", "获取函数类型失败"}},
                      AnswerCase{"other_origin",
                                 "GET /PortRight HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n",
                                 kServiceBanner,
                                 {"/PortRight", "origin not allowed"}},
                      AnswerCase{"no_target",
                                 "GET\r\n\r\n",
                                 kServiceBanner,
                                 {"", "request line without a target"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An operation that is not written answers err::kNotImplemented, and the response writer's log
// line carries why. Every family now has all its operations written, so the frame is shown on
// a family of its own with one unwritten path.
class UnwrittenFamily : public operation::CWebServerBase {
  public:
    operation::HttpReply Operate() override {
        static constexpr operation::Endpoint<UnwrittenFamily> kTable[] = {
            {"/QMUnwritten", nullptr}};
        return OperateFromTable<UnwrittenFamily>(*this, kTable);
    }
};

TEST(EndpointTable, UnwrittenOperationsAnswerNotImplemented) {
    SetLogSink(CaptureLine);
    const std::string expected =
        R"([{"errorCode":")" + std::to_string(err::kNotImplemented.value()) + R"("}])";
    loggedLines.clear();
    UnwrittenFamily operation;
    operation.allowedOrigin = "*";
    operation.SetRawRequest("GET /QMUnwritten HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(operation.Parse());
    EXPECT_EQ(BodyOf(operation.Operate().Text()), expected);
    std::pair<std::string, std::string> line{
        "OrvexQuilmarkCNG",
        std::to_string(err::kNotImplemented.value()) + " operation not available"};
    EXPECT_NE(std::find(loggedLines.begin(), loggedLines.end(), line), loggedLines.end());
    SetLogSink(nullptr);
    for (const auto& endpoint : certstore::CWebOperateQuilmark::Table()) {
        EXPECT_NE(endpoint.handler, nullptr) << endpoint.path;
    }
    for (const auto& endpoint : enroll::CWebOperateNetEnrollSM2CFCA::Table()) {
        EXPECT_NE(endpoint.handler, nullptr) << endpoint.path;
    }
    for (const auto& endpoint : enroll::CWebOperateNetEnrollSM2SKF::Table()) {
        EXPECT_NE(endpoint.handler, nullptr) << endpoint.path;
    }
}

}  // namespace
}  // namespace quilmark
