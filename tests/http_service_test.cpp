// The real program on a free port with its own TLS material, driven by curl, openssl s_client
// and a plain TLS client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "service/http/router.h"
#include "testing/service_process.h"
#include "testing/tls_client.h"

namespace quilmark {
namespace {

using testing::ProgramResult;
using testing::ServiceOptions;
using testing::ServiceProcess;
using testing::TlsClient;
using Clock = std::chrono::steady_clock;

ServiceOptions Options(const std::string& origin) {
    ServiceOptions options;
    options.program = QUILMARK_PROGRAM;
    options.sourceDir = QUILMARK_SOURCE_DIR;
    options.allowedOrigin = origin;
    return options;
}

// The body after the headers, without the line feed that follows it (curl stops at the
// Content-Length, s_client shows it).
std::string Body(const std::string& reply) {
    size_t blank = reply.find("\n\n");
    if (blank == std::string::npos) return "";
    std::string body = reply.substr(blank + 2);
    if (body.ends_with("\n")) body.pop_back();
    return body;
}

const std::string kBannerBody = kServiceBanner;
// "/PortRight" answers this and nothing else, whatever the request carries.
const std::string kPortRightBody = R"([{"errorCode":"0"}])";

class HttpService : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service_ = new ServiceProcess(Options("*"));
        ASSERT_TRUE(service_->Start()) << service_->LogText();
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }

    // The whole reply (headers and body) of a request text sent by openssl s_client.
    static std::string SendRaw(const std::string& request) {
        ProgramResult result =
            testing::RunProgram({"openssl", "s_client", "-quiet", "-verify_return_error", "-CAfile",
                                 service_->CaFile(), "-verify_ip", "127.0.0.1", "-connect",
                                 "127.0.0.1:" + std::to_string(service_->port())},
                                request);
        return result.out;
    }

    // The reply to request pieces sent as separate TLS records with `pause` between them.
    static std::string SendPieces(const std::vector<std::string>& pieces,
                                  std::chrono::milliseconds pause) {
        TlsClient client;
        EXPECT_TRUE(client.Connect(service_->port(), service_->CaFile()));
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(pause);
            EXPECT_TRUE(client.Send(pieces[i]));
        }
        return client.ReadToEnd();
    }

    static ServiceProcess* service_;
};
ServiceProcess* HttpService::service_ = nullptr;

TEST_F(HttpService, CurlTrustsTheLocalRootAndGetsTheReply) {
    ProgramResult result = service_->Curl({"-i", service_->Url("/PortRight?callback=cb")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("HTTP/1.1 200 OK\n")) << result.out;
    EXPECT_NE(result.out.find("\nServer: MirelsWebserver (Windows)\nConnection: close\n"
                              "Content-Type: text/html; charset=UTF-8\nContent-Length: 23\n"
                              "Access-Control-Allow-origin: *\n\ncb(" +
                              kPortRightBody + ")"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("Private-Network"), std::string::npos);
    EXPECT_NE(service_->LogText().find("/PortRight 'Operate End '"), std::string::npos);
}

TEST_F(HttpService, RepliesOfRoutedAndUnroutedRequests) {
    struct Case {
        const char* name;
        std::vector<std::string> curlArgs;
        std::string body;
    } cases[] = {
        {"routed_get", {"/PortRight?a=1"}, kPortRightBody},
        {"routed_post", {"/PortRight", "--data", "PlainText=abc&CertIndex=0"}, kPortRightBody},
        {"unknown_path", {"/QMNoSuchThing"}, kBannerBody},
        {"wrong_case", {"/qmdetachedsign"}, kBannerBody},
        {"trailing_slash", {"/QMDetachedSign/"}, kBannerBody},
        {"banner_jsonp", {"/nothing?callback=f"}, "f(" + std::string(kServiceBanner) + ")"},
        {"unsafe_callback", {"/PortRight?callback=alert(1)%2F%2F"}, kPortRightBody},
        {"unsafe_callback_banner", {"/nothing?callback=%3Cscript%3E"}, kBannerBody},
        {"delete_method", {"/PortRight", "-X", "DELETE"}, kBannerBody},
        {"options_without_preflight", {"/PortRight", "-X", "OPTIONS"}, kPortRightBody},
        // With the setting "*" no request is refused for where it comes from.
        {"foreign_page",
         {"/PortRight", "-H", "Origin: https://evil.example", "-H",
          "Referer: https://evil.example/", "-H", "Sec-Fetch-Site: cross-site"},
         kPortRightBody},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-i", service_->Url(c.curlArgs[0])};
        args.insert(args.end(), c.curlArgs.begin() + 1, c.curlArgs.end());
        ProgramResult result = service_->Curl(args);
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
        EXPECT_EQ(Body(result.out), c.body) << c.name;
    }
}

// A listed path whose operation is not written answers a code, not an empty success; the log
// says why that request failed and why an unlisted one got the banner.
TEST_F(HttpService, UnwrittenOperationsAndBannersAreExplainedInTheLog) {
    ProgramResult result = service_->Curl({service_->Url("/QMRawSign")});
    EXPECT_EQ(result.out, R"([{"errorCode":"-20099"}])");
    service_->Curl({service_->Url("/QMNoSuchThing")});
    std::string log = service_->LogText();
    EXPECT_NE(log.find("OrvexQuilmarkCNG '-20099 operation not available'"), std::string::npos)
        << log;
    EXPECT_NE(log.find("/QMNoSuchThing '获取函数类型失败'"), std::string::npos) << log;
}

TEST_F(HttpService, PreflightIsAnsweredAtItsBlankLine) {
    // A busy machine only adds time, so the quickest of three answers tells whether the
    // service waited for the 500 ms receive timeout.
    auto quickest = Clock::duration::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto start = Clock::now();
        ProgramResult result = service_->Curl(
            {"-i", "-X", "OPTIONS", "-H", "Origin: https://bank.example", "-H",
             "Access-Control-Request-Private-Network: true", service_->Url("/QMDetachedSign")});
        quickest = std::min(quickest, Clock::now() - start);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find("Content-Length: 4\nAccess-Control-Allow-Private-Network: true\n"
                                  "Access-Control-Allow-origin: *\n\n[{}]"),
                  std::string::npos)
            << result.out;
    }
    EXPECT_LT(quickest, std::chrono::milliseconds(450));  // no wait for the receive timeout
}

TEST_F(HttpService, PostBodyInSeveralRecords) {
    std::string body = "PlainText=" + std::string(40000, 'x') + "&callback=done";
    std::string head = "POST /PortRight HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    auto quickest = Clock::duration::max();
    for (int attempt = 0; attempt < 3; ++attempt) {  // the quickest of three, as above
        auto start = Clock::now();
        std::string reply =
            SendPieces({head, body.substr(0, 20000), body.substr(20000, 15000), body.substr(35000)},
                       std::chrono::milliseconds(100));
        quickest = std::min(quickest, Clock::now() - start);
        EXPECT_EQ(Body(reply), "done(" + kPortRightBody + ")") << reply;
    }
    EXPECT_LT(quickest, std::chrono::milliseconds(300 + 450));  // complete at the announced length
}

TEST_F(HttpService, RequestsCompletedByTheReceiveTimeout) {
    struct Case {
        const char* name;
        std::string request;
        std::string body;
    } cases[] = {
        // The body is parsed only up to the announced length, but all of it is read.
        {"body_longer_than_announced",
         "POST /PortRight HTTP/1.1\r\nContent-Length: 10\r\n\r\ncallback=f&x",
         "f(" + kPortRightBody + ")"},
        // "Content-Length:12": the worker reads the length from the second digit and the
        // parser does not know the header, so the body is never parsed.
        {"length_without_blank",
         "POST /PortRight HTTP/1.1\r\nContent-Length:12\r\n\r\ncallback=f12", kPortRightBody},
        {"post_without_length", "POST /PortRight HTTP/1.1\r\n\r\ncallback=f", kPortRightBody},
        {"put_method", "PUT /PortRight?callback=f HTTP/1.1\r\n\r\n", kBannerBody},
        {"zero_byte_drops_the_rest_of_the_pass",
         std::string("GET /PortRight?callback=f HTTP/1.1\r\n\0\r\n\r\n", 42),
         "f(" + kPortRightBody + ")"},
    };
    for (const Case& c : cases) {
        auto start = Clock::now();
        std::string reply = SendRaw(c.request);
        auto took = Clock::now() - start;
        EXPECT_EQ(Body(reply), c.body) << c.name << ":\n" << reply;
        EXPECT_GE(took, std::chrono::milliseconds(450)) << c.name;
    }
}

TEST_F(HttpService, ClientThatClosesAtOnceDoesNotHoldTheService) {
    {
        int port = service_->port();
        ProgramResult closed = testing::RunProgram(
            {"bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "; exec 3>&-"});
        EXPECT_EQ(closed.exitCode, 0);
    }
    {
        TlsClient client;  // handshake, then close without a request
        ASSERT_TRUE(client.Connect(service_->port(), service_->CaFile()));
    }
    auto start = Clock::now();
    ProgramResult result = service_->Curl({service_->Url("/PortRight")});
    EXPECT_EQ(result.out, kPortRightBody) << result.err;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST_F(HttpService, RequestOf300MiBIsRefusedWithoutReply) {
    signal(SIGPIPE, SIG_IGN);  // the service closes while the client still writes
    TlsClient client;
    ASSERT_TRUE(client.Connect(service_->port(), service_->CaFile()));
    ASSERT_TRUE(client.Send("POST /PortRight HTTP/1.1\r\nContent-Length: 400000000\r\n\r\n"));
    const std::string chunk(16000, 'a');
    for (uint64_t sent = 0; sent < 314572800 && client.Send(chunk); sent += chunk.size()) {
    }
    EXPECT_EQ(client.ReadToEnd(), "");
    EXPECT_NE(service_->LogText().find("'ssl readDATA length limit out return'"),
              std::string::npos);
    ProgramResult after = service_->Curl({service_->Url("/PortRight")});
    EXPECT_EQ(after.out, kPortRightBody) << after.err;
}

TEST_F(HttpService, StartUpWarnsThatEveryOriginIsAllowed) {
    EXPECT_NE(service_->LogText().find("every web site the user visits may use the user's keys"),
              std::string::npos);
    EXPECT_NE(service_->StandardError().find("every web site the user visits may use"),
              std::string::npos);
}

// The access-control setting names one origin.
class HttpServiceWithOrigin : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service_ = new ServiceProcess(Options("https://bank.example"));
        ASSERT_TRUE(service_->Start()) << service_->LogText();
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    static ServiceProcess* service_;
};
ServiceProcess* HttpServiceWithOrigin::service_ = nullptr;

TEST_F(HttpServiceWithOrigin, OnlyTheNamedOriginRunsOperations) {
    const std::string answered = "cb(" + kPortRightBody + ")";
    const std::string refused = "cb(" + std::string(kServiceBanner) + ")";
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        std::string body;
    } cases[] = {
        {"local_program", {}, answered},
        {"named_origin", {"Origin: https://bank.example"}, answered},
        {"foreign_origin", {"Origin: https://evil.example"}, refused},
        {"foreign_referer", {"Referer: https://evil.example/page"}, refused},
        {"bank_referer",
         {"Referer: https://bank.example/login", "Sec-Fetch-Site: cross-site"},
         answered},
        {"bank_referer_any_case", {"referer: https://BANK.example:443/login"}, answered},
        {"cross_site_without_referer", {"Sec-Fetch-Site: cross-site"}, refused},
        {"cross_site_lower_case", {"sec-fetch-site: cross-site"}, refused},
        {"user_started", {"Sec-Fetch-Site: none"}, answered},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-i", service_->Url("/PortRight?callback=cb")};
        for (const auto& h : c.headers) {
            args.push_back("-H");
            args.push_back(h);
        }
        ProgramResult result = service_->Curl(args);
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
        EXPECT_EQ(Body(result.out), c.body) << c.name;
        EXPECT_NE(result.out.find("\nAccess-Control-Allow-origin: https://bank.example\n\n"),
                  std::string::npos)
            << c.name;
    }
    EXPECT_EQ(service_->StandardError().find("every web site"), std::string::npos);
}

TEST(HttpServiceStart, TlsSetUpFailuresEndWithTheirCodes) {
    struct Case {
        const char* name;
        std::function<void(const std::string& dir)> spoil;
        int exitCode;
        const char* logText;
    } cases[] = {
        {"missing_ca",
         [](const std::string& dir) { std::remove((dir + "/cert/serverroot.pem").c_str()); }, 1,
         "'load certificate CAFile error'"},
        {"missing_certificate",
         [](const std::string& dir) { std::remove((dir + "/cert/127cert.pem").c_str()); }, 3,
         "'certificate file error'"},
        {"wrong_passphrase",
         [](const std::string& dir) {
             testing::RunProgram({"sed", "-i", "s/^passphrase=.*/passphrase=wrong/",
                                  dir + "/OrvexQuilmarkCNGPort.ini"});
         },
         4, "'certificate file password error'"},
        // OpenSSL already refuses a key of the same type that belongs to another certificate
        // while installing it (code 4); a key of another type is installed and fails the check.
        {"key_of_another_certificate",
         [](const std::string& dir) {
             testing::RunProgram(
                 {QUILMARK_SOURCE_DIR "/tools/make-tls-material.sh", dir + "/other"});
             std::filesystem::copy_file(dir + "/other/cert/127key.pem", dir + "/cert/127key.pem",
                                        std::filesystem::copy_options::overwrite_existing);
         },
         4, "'certificate file password error'"},
        {"key_of_another_type",
         [](const std::string& dir) {
             testing::RunProgram({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                  "rsa_keygen_bits:1024", "-aes-256-cbc", "-pass", "pass:40719352",
                                  "-out", dir + "/cert/127key.pem"});
         },
         5, "'Private key does not match the certificate public key'"},
    };
    for (const Case& c : cases) {
        ServiceProcess service(Options("*"));
        ASSERT_FALSE(service.Start(std::chrono::milliseconds(1)));  // writes the folder
        service.Stop();
        c.spoil(service.directory());
        std::remove(
            (service.directory() + "/data/orvex-quilmark/Local/Temp/OrvexQuilmarkCNGLog0").c_str());
        EXPECT_FALSE(service.Start(std::chrono::seconds(10))) << c.name;
        EXPECT_EQ(service.WaitExit(std::chrono::seconds(5)), c.exitCode) << c.name;
        EXPECT_NE(service.LogText().find(c.logText), std::string::npos)
            << c.name << service.LogText();
    }
}

TEST(HttpServiceStart, TakesTheFirstFreeSlotAndPublishesIt) {
    ServiceOptions options = Options("*");
    int taken = 0;
    // The first slot's port is held by a plain listener; the service moves on to slot 2.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(holder, 1), 0);
        getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
        taken = ntohs(address.sin_port);
    }
    int second = testing::FindFreePort();
    options.extraPortIni = "[port2]\nport=" + std::to_string(second) + "\n";
    ServiceProcess service(options);
    ASSERT_FALSE(service.Start(std::chrono::milliseconds(1)));
    service.Stop();
    testing::RunProgram({"sed", "-i", "0,/^port=.*/s//port=" + std::to_string(taken) + "/",
                         service.directory() + "/OrvexQuilmarkCNGPort.ini"});
    ASSERT_TRUE(service.Start()) << service.LogText();
    char line[64];
    std::snprintf(line, sizeof line, "N %5d :already set port ''", second);
    EXPECT_NE(service.LogText().find(line), std::string::npos) << service.LogText();
    ProgramResult result = service.Curl({"https://127.0.0.1:" + std::to_string(second) + "/Exit"});
    EXPECT_EQ(result.out, kPortRightBody) << result.err;
    close(holder);
}

}  // namespace
}  // namespace quilmark
