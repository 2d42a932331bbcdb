// The real program on a free port with its own TLS material, driven by curl, openssl s_client
// and a plain TLS client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "service/http/router.h"
#include "service/platform/unique_fd.h"
#include "testing/service_process.h"
#include "testing/tls_client.h"
#include "testing/wait_until.h"

namespace quilmark {

using http::kServiceBanner;
using operation::kParameterLimit;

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

// The body after the headers, without the line end that follows it (curl stops at the
// Content-Length, s_client shows it).
std::string Body(const std::string& reply) {
    size_t blank = reply.find("\r\n\r\n");
    if (blank == std::string::npos) return "";
    std::string body = reply.substr(blank + 4);
    if (body.ends_with("\r\n")) body.resize(body.size() - 2);
    return body;
}

const std::string kBannerBody = kServiceBanner;

// Writes `text` to a new file `path`.
void WriteFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}
// "/PortRight" answers this and nothing else, whatever the request carries.
const std::string kPortRightBody = R"([{"errorCode":"0"}])";

class HttpService : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);  // the service may close while a client still writes
        service_ = std::make_unique<ServiceProcess>(Options("*"));
        ASSERT_TRUE(service_->Start()) << service_->LogText();
    }
    static void TearDownTestSuite() { service_.reset(); }

    // The whole reply (headers and body) of a request text sent by openssl s_client.
    static std::string SendRaw(const std::string& request) {
        ProgramResult result =
            testing::RunProgram({"openssl", "s_client", "-quiet", "-verify_return_error", "-CAfile",
                                 service_->CaFile(), "-verify_ip", "127.0.0.1", "-connect",
                                 "127.0.0.1:" + std::to_string(service_->port())},
                                request);
        return result.out;
    }

    // The reply to request pieces sent as separate TLS records with `pause` between them: the
    // pause is what the callers test, as a slow client makes it.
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

    static inline std::unique_ptr<ServiceProcess> service_;
};

TEST_F(HttpService, CurlTrustsTheLocalRootAndGetsTheReply) {
    ProgramResult result = service_->Curl({"-i", service_->Url("/PortRight?callback=cb")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("HTTP/1.1 200 OK\r\n")) << result.out;
    EXPECT_NE(result.out.find("\r\nServer: MirelsWebserver (Windows)\r\nConnection: close\r\n"
                              "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 23\r\n"
                              "Access-Control-Allow-origin: *\r\n\r\ncb(" +
                              kPortRightBody + ")"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("Private-Network"), std::string::npos);
    EXPECT_NE(service_->LogText().find("/PortRight 'Operate End '"), std::string::npos);
}

// TLS 1.3, and TLS 1.2 with AEAD suites only: a client that offers nothing else (the CBC
// suites with SHA-1 or SHA-256 MACs) gets no connection.
TEST_F(HttpService, OnlyTls13AndAeadSuitesOfTls12Connect) {
    struct Case {
        const char* name;
        std::vector<std::string> offer;
        bool served;
    } cases[] = {
        {"tls1_3", {"-tls1_3"}, true},
        {"tls1_2_ecdhe_aes_gcm", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}, true},
        {"tls1_2_ecdhe_aes256_gcm", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"}, true},
        {"tls1_2_ecdhe_chacha20", {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}, true},
        {"tls1_2_cbc_sha", {"-tls1_2", "-cipher", "AES128-SHA"}, false},
        {"tls1_2_ecdhe_cbc_sha", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"}, false},
        {"tls1_2_ecdhe_cbc_sha256", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"}, false},
        {"tls1_2_ecdhe_cbc_sha384", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-SHA384"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {
            "openssl",          "s_client",
            "-quiet",           "-CAfile",
            service_->CaFile(), "-verify_ip",
            "127.0.0.1",        "-verify_return_error",
            "-connect",         "127.0.0.1:" + std::to_string(service_->port())};
        argv.insert(argv.end(), c.offer.begin(), c.offer.end());
        ProgramResult result =
            testing::RunProgram(argv, "GET /PortRight HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(Body(result.out) == kPortRightBody, c.served)
            << c.name << ": " << result.out << result.err;
    }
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
        // With the setting "*" no request is refused for where it comes from, but a link opened
        // by the user or another program, and the service's own origin, still run nothing.
        {"foreign_page",
         {"/PortRight", "-H", "Origin: https://evil.example", "-H",
          "Referer: https://evil.example/", "-H", "Sec-Fetch-Site: cross-site"},
         kPortRightBody},
        {"user_started", {"/PortRight", "-H", "Sec-Fetch-Site: none"}, kBannerBody},
        {"own_origin", {"/PortRight", "-H", "Sec-Fetch-Site: same-origin"}, kBannerBody},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-i", service_->Url(c.curlArgs[0])};
        args.insert(args.end(), c.curlArgs.begin() + 1, c.curlArgs.end());
        ProgramResult result = service_->Curl(args);
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
        EXPECT_EQ(Body(result.out), c.body) << c.name;
    }
}

// A listed path whose operation fails answers a code, not an empty success; the log says why
// that request failed and why an unlisted one got the banner. (Every listed operation is
// written; the answer of an unwritten one is shown in endpoint_table_test.)
TEST_F(HttpService, FailedOperationsAndBannersAreExplainedInTheLog) {
    ProgramResult result = service_->Curl({service_->Url("/QMSm2SkfGetEnveloped?SGDSMECB=sm4")});
    EXPECT_EQ(result.out, R"([{"errorCode":"-1"}])");
    service_->Curl({service_->Url("/QMNoSuchThing")});
    std::string log = service_->LogText();
    EXPECT_NE(log.find(R"(OrvexQuilmarkCNG '-1 parameter "SGDSMECB" is neither "SM1" nor "SM4"')"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("/QMNoSuchThing '获取函数类型失败'"), std::string::npos) << log;
}

// A request complete at its blank line or at its announced length is answered then, not after
// the receive wait: the client goes on sending a byte every 50 ms, so the service never sees
// the pause that would end a request read to its wait, and the reply must come meanwhile.
TEST_F(HttpService, PreflightIsAnsweredAtItsBlankLine) {
    TlsClient client;
    ASSERT_TRUE(client.Connect(service_->port(), service_->CaFile()));
    ASSERT_TRUE(
        client.Send("OPTIONS /QMDetachedSign HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Origin: https://bank.example\r\n"
                    "Access-Control-Request-Private-Network: true\r\n\r\n"));
    bool whileSending = false;
    std::string reply = client.SendUntilAnswered(std::chrono::milliseconds(50),
                                                 std::chrono::seconds(20), whileSending);
    EXPECT_TRUE(whileSending);
    EXPECT_NE(reply.find("Content-Length: 4\r\nAccess-Control-Allow-Private-Network: true\r\n"
                         "Access-Control-Allow-origin: *\r\n\r\n[{}]"),
              std::string::npos)
        << reply;
}

TEST_F(HttpService, PostBodyInSeveralRecords) {
    std::string body = "PlainText=" + std::string(40000, 'x') + "&callback=done";
    std::string head = "POST /PortRight HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n";
    TlsClient client;
    ASSERT_TRUE(client.Connect(service_->port(), service_->CaFile()));
    for (const std::string& piece :
         {head, body.substr(0, 20000), body.substr(20000, 15000), body.substr(35000)}) {
        ASSERT_TRUE(client.Send(piece));
        // Apart in time, so that the service reads the pieces one by one.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bool whileSending = false;  // complete at the announced length, as above
    std::string reply = client.SendUntilAnswered(std::chrono::milliseconds(50),
                                                 std::chrono::seconds(20), whileSending);
    EXPECT_TRUE(whileSending);
    EXPECT_EQ(Body(reply), "done(" + kPortRightBody + ")") << reply;
}

// Header names in any case and lengths written without the blank are read as HTTP reads them.
TEST_F(HttpService, LengthHeadersInOtherSpellings) {
    for (const char* header :
         {"content-length:12", "CONTENT-LENGTH:   12  ", "Content-Length: 12"}) {
        std::string reply =
            SendRaw(std::string("POST /PortRight HTTP/1.1\r\n") + header + "\r\n\r\ncallback=f12");
        EXPECT_EQ(Body(reply), "f12(" + kPortRightBody + ")") << header << ":\n" << reply;
    }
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
        {"post_without_length", "POST /PortRight HTTP/1.1\r\n\r\ncallback=f", kPortRightBody},
        {"put_method", "PUT /PortRight?callback=f HTTP/1.1\r\n\r\n", kBannerBody},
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
    // Held by either, the request would wait out the 10 s that a handshake or a stalled head
    // may take; a busy machine is slow, not that slow.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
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

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// A request whose head did not end, or whose body stops short of its Content-Length, runs no
// operation whichever way it stops: the connection is closed without a reply and the log says why.
TEST_F(HttpService, CutRequestsRunNoOperation) {
    const std::string body =
        "PlainText=PAY 100 EUR TO ACCOUNT 1234; REFERENCE: INVOICE-777 FULL TEXT";
    const std::string head =
        "POST /QMBase64Encode HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    const std::string get = "GET /QMBase64Encode?PlainText=PAY%20100%20EUR HTTP/1.1\r\n";
    enum class End { kPause, kCloseNotify, kReset };
    struct Case {
        const char* name;
        std::string sent;
        End end;
    } cases[] = {
        {"pause_in_the_body", head + body.substr(0, 36), End::kPause},
        {"close_notify_in_the_body", head + body.substr(0, 36), End::kCloseNotify},
        {"reset_in_the_body", head + body.substr(0, 36), End::kReset},
        {"close_notify_in_the_head", head.substr(0, head.size() - 2), End::kCloseNotify},
        {"get_cut_in_its_target", get.substr(0, 40), End::kCloseNotify},
        {"get_without_its_blank_line", get, End::kPause},
        {"zero_byte_before_the_blank_line", get + std::string("\0\r\n", 3), End::kReset},
    };
    size_t refusals = 0;
    for (const Case& c : cases) {
        TlsClient client;
        ASSERT_TRUE(client.Connect(service_->port(), service_->CaFile())) << c.name;
        ASSERT_TRUE(client.Send(c.sent)) << c.name;
        if (c.end == End::kReset) {
            ASSERT_TRUE(client.WaitDelivered()) << c.name;  // the bytes arrive first
            client.Reset();
        } else {
            if (c.end == End::kCloseNotify) client.CloseSending();
            EXPECT_EQ(client.ReadToEnd(std::chrono::seconds(20)), "") << c.name;
        }
        ++refusals;
        testing::WaitUntil([&] { return Count(service_->LogText(), " cut short: ") >= refusals; });
        EXPECT_EQ(Count(service_->LogText(), " cut short: "), refusals) << c.name;
    }
    std::string log = service_->LogText();
    EXPECT_NE(log.find("'request body cut short: 36 of " + std::to_string(body.size()) +
                       " bytes when nothing arrived for 10000 ms; no operation run'"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("'request head cut short: " + std::to_string(get.size()) +
                       " bytes without the blank line when nothing arrived for 10000 ms; no "
                       "operation run'"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("bytes when the client closed the connection; no operation run'"),
              std::string::npos);
    EXPECT_EQ(log.find("/QMBase64Encode 'Operate End '"), std::string::npos) << log;

    // The whole body is answered.
    std::string reply = SendRaw(head + body);
    EXPECT_NE(Body(reply).find("\"errorCode\":\"0\""), std::string::npos) << reply;
}

// Heads whose body cannot be told from what follows are refused with the status RFC 9112 asks
// for, and no operation runs; two equal lengths are one length.
TEST_F(HttpService, FramingFaultsAreRefusedWithTheirStatus) {
    struct Case {
        const char* name;
        std::string header;
        std::string body;
        std::string status;
    } cases[] = {
        {"length", "Content-Length: 3", "x=1", "200 OK"},
        {"length_twice_the_same", "Content-Length: 3\r\ncontent-length: 3", "x=1", "200 OK"},
        {"negative_length", "Content-Length: -1", "x=1", "400 Bad Request"},
        {"length_with_letters", "Content-Length: 3x", "x=1", "400 Bad Request"},
        {"blank_before_the_colon", "Content-Length : 3", "x=1", "400 Bad Request"},
        {"two_lengths", "Content-Length: 3\r\nContent-Length: 4", "x=1", "400 Bad Request"},
        {"chunked", "Transfer-Encoding: chunked", "3\r\nx=1\r\n0\r\n\r\n", "411 Length Required"},
    };
    const size_t runsBefore = Count(service_->LogText(), "/QMBase64Encode 'Operate End '");
    for (const Case& c : cases) {
        std::string reply = SendRaw("POST /QMBase64Encode HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                    c.header + "\r\n\r\n" + c.body);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + c.status + "\r\n")) << c.name << ":\n" << reply;
    }
    // curl sends a body of unknown length chunked; it is told to send a length.
    ProgramResult chunked = service_->Curl({"-i", "-H", "Transfer-Encoding: chunked", "--data",
                                            "PlainText=abc", service_->Url("/QMBase64Encode")});
    EXPECT_TRUE(chunked.out.starts_with("HTTP/1.1 411 Length Required\r\n")) << chunked.out;
    EXPECT_NE(chunked.out.find("send it with Content-Length"), std::string::npos);
    EXPECT_EQ(Count(service_->LogText(), "/QMBase64Encode 'Operate End '"), runsBefore + 2)
        << service_->LogText();
}

// A request with more distinct parameters than any operation reads is refused with a code.
TEST_F(HttpService, ParameterCountIsCapped) {
    for (size_t count : {kParameterLimit, kParameterLimit + 1}) {
        std::string body = "callback=cb";
        for (size_t i = 1; i < count; ++i) body += "&p" + std::to_string(i) + "=1";
        const std::string path = service_->directory() + "/parameters";
        WriteFile(path, body);
        ProgramResult result =
            service_->Curl({"--data-binary", "@" + path, service_->Url("/PortRight")});
        EXPECT_EQ(result.out, count > kParameterLimit ? R"(cb([{"errorCode":"-20001"}]))"
                                                      : "cb(" + kPortRightBody + ")")
            << count;
    }
    EXPECT_NE(service_->LogText().find("'-20001 request refused: more than 4096 distinct "
                                       "parameters'"),
              std::string::npos);
}

// An honest body that pauses mid-way, as on a loaded machine, is waited for and answered.
TEST_F(HttpService, BodyThatPausesIsServed) {
    const std::string body = "PlainText=" + std::string(3000, 'a');
    const std::string head =
        "POST /QMBase64Encode HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    std::string reply = SendPieces({head + body.substr(0, 1500), body.substr(1500)},
                                   std::chrono::milliseconds(1500));
    EXPECT_NE(Body(reply).find(R"(","errorCode":"0"}])"), std::string::npos) << reply;
}

// curl asks for "100 Continue" before a body over 1 MiB and waits for it.
TEST_F(HttpService, CurlWithALargeBodyIsToldToContinue) {
    std::string path = service_->directory() + "/large-body";
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::string body = "PlainText=" + std::string(3 * 1024 * 1024, 'a');
        std::fwrite(body.data(), 1, body.size(), file);
        std::fclose(file);
    }
    ProgramResult result =
        service_->Curl({"-v", "--data-binary", "@" + path, "-H", "Expect: 100-continue",
                        service_->Url("/QMBase64Encode")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("< HTTP/1.1 100 Continue"), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.starts_with(R"([{"TextData":"YWFh)")) << result.out.substr(0, 100);
    EXPECT_TRUE(result.out.ends_with(R"(YWFh","errorCode":"0"}])")) << result.out.substr(0, 100);
    EXPECT_EQ(result.out.size(),
              4 * 1024 * 1024 + std::string(R"([{"TextData":"","errorCode":"0"}])").size());
}

// Node's built-in fetch: lower-case header names, and a parser that wants CR LF line ends.
TEST_F(HttpService, NodeFetchGetsItsReplies) {
    const std::string script = R"(
        const base = process.argv[1];
        const post = await fetch(base + '/QMBase64Encode', {
            method: 'POST',
            headers: {'content-type': 'application/x-www-form-urlencoded'},
            body: 'PlainText=abc&callback=cb',
        });
        console.log(post.status, post.headers.get('access-control-allow-origin'), await post.text());
        const get = await fetch(base + '/PortRight?a=1');
        console.log(get.status, await get.text());
    )";
    ProgramResult result =
        testing::RunProgram({"env", "NODE_EXTRA_CA_CERTS=" + service_->CaFile(), "node",
                             "--input-type=module", "--eval", script, service_->Url("")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "200 * cb([{\"TextData\":\"YWJj\",\"errorCode\":\"0\"}])\n"
              "200 " +
                  kPortRightBody + "\n");
}

// A plain TCP connection to the service that sends nothing.
class IdleConnection {
  public:
    explicit IdleConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool connected() const { return connected_; }
    // True once the service has closed the connection, waiting at most `limit`.
    bool ClosedByService(std::chrono::seconds limit) {
        timeval wait{static_cast<time_t>(limit.count()), 0};
        setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte;
        return recv(fd_.get(), &byte, 1, 0) <= 0 && errno != EAGAIN;
    }

  private:
    platform::UniqueFd fd_;
    bool connected_ = false;
};

// Idle connections, a client that sends one byte every 200 ms and one that never reads its
// large reply each hold only their own connection: a page's request is answered meanwhile, and
// the service closes the idle and slow ones at their deadlines.
TEST_F(HttpService, IdleAndSlowClientsDoNotHoldOtherRequests) {
    std::vector<std::unique_ptr<IdleConnection>> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<IdleConnection>(service_->port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    TlsClient nonReader;  // asks for a reply of 8 MiB and never reads it
    ASSERT_TRUE(nonReader.Connect(service_->port(), service_->CaFile()));
    std::string body = "PlainText=" + std::string(6 * 1024 * 1024, 'a');
    ASSERT_TRUE(nonReader.Send("POST /QMBase64Encode HTTP/1.1\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n"));
    for (size_t at = 0; at < body.size(); at += 16000)
        ASSERT_TRUE(nonReader.Send(body.substr(at, 16000)));

    // The slow client announces its body and sends it one byte every 100 ms; it would need
    // 100 seconds. It must be closed without a reply long before.
    std::atomic<bool> slowCut{false};
    std::thread slow([&] {
        TlsClient client;
        if (!client.Connect(service_->port(), service_->CaFile())) return;
        if (!client.Send("POST /PortRight HTTP/1.1\r\nContent-Length: 1000\r\n\r\n")) return;
        auto start = Clock::now();
        bool closed = false;
        std::string reply = client.SendUntilAnswered(std::chrono::milliseconds(100),
                                                     std::chrono::seconds(90), closed);
        slowCut = reply.empty() && Clock::now() - start < std::chrono::seconds(90);
    });

    ProgramResult page = service_->Curl({"--max-time", "20", service_->Url("/PortRight")});
    EXPECT_EQ(page.out, kPortRightBody) << page.err;
    ProgramResult preflight = service_->Curl({"--max-time", "20", "-X", "OPTIONS", "-H",
                                              "Access-Control-Request-Private-Network: true",
                                              service_->Url("/QMDetachedSign")});
    EXPECT_EQ(preflight.out, "[{}]") << preflight.err;

    for (auto& connection : idle)
        EXPECT_TRUE(connection->ClosedByService(std::chrono::seconds(60)));
    slow.join();
    EXPECT_TRUE(slowCut);
    // At its deadline; on a machine so loaded that the client paused for the receive wait, the
    // body counts as cut instead. Either way no operation ran for it.
    std::string log = service_->LogText();
    EXPECT_TRUE(log.find("'request not complete by its deadline, ") != std::string::npos ||
                log.find("'request body cut short: ") != std::string::npos)
        << log;
}

// Past the bound of connections served at once, a new connection waits in the backlog and is
// served once the idle ones before it are closed at their handshake deadline.
TEST_F(HttpService, ConnectionsPastTheBoundWaitTheirTurn) {
    std::vector<std::unique_ptr<IdleConnection>> idle;
    for (int i = 0; i < 48; ++i) {
        idle.push_back(std::make_unique<IdleConnection>(service_->port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    ProgramResult page = service_->Curl({"--max-time", "60", service_->Url("/PortRight")});
    EXPECT_EQ(page.out, kPortRightBody) << page.err;
}

// Connections that wait cost no thread: with 64 idle connections and 16 that sent half a head
// held, a page's request is answered, by curl, Python's urllib and Node's fetch alike.
TEST_F(HttpService, PagesAreAnsweredWhileManyConnectionsWait) {
    std::vector<std::unique_ptr<IdleConnection>> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<IdleConnection>(service_->port()));
        ASSERT_TRUE(idle.back()->connected());
    }
    std::vector<std::unique_ptr<TlsClient>> halfHeads;
    for (int i = 0; i < 16; ++i) {
        halfHeads.push_back(std::make_unique<TlsClient>());
        ASSERT_TRUE(halfHeads.back()->Connect(service_->port(), service_->CaFile()));
        ASSERT_TRUE(halfHeads.back()->Send("POST /QMBase64Encode HTTP/1.1\r\nContent-Le"));
    }
    ProgramResult page = service_->Curl({"--max-time", "20", service_->Url("/PortRight")});
    EXPECT_EQ(page.out, kPortRightBody) << page.err;

    const std::string python = R"(
import ssl, sys, urllib.request
context = ssl.create_default_context(cafile=sys.argv[1])
base = sys.argv[2]
with urllib.request.urlopen(base + '/QMBase64Encode', data=b'PlainText=abc', context=context,
                            timeout=20) as reply:
    print(reply.status, reply.read().decode())
with urllib.request.urlopen(base + '/PortRight?callback=cb', context=context, timeout=20) as reply:
    print(reply.status, reply.read().decode())
)";
    ProgramResult urllib =
        testing::RunProgram({"python3", "-c", python, service_->CaFile(), service_->Url("")});
    EXPECT_EQ(urllib.out,
              "200 [{\"TextData\":\"YWJj\",\"errorCode\":\"0\"}]\n200 cb(" + kPortRightBody + ")\n")
        << urllib.err;

    ProgramResult node = testing::RunProgram(
        {"env", "NODE_EXTRA_CA_CERTS=" + service_->CaFile(), "node", "--input-type=module",
         "--eval",
         "const r = await fetch(process.argv[1] + '/PortRight'); console.log(await r.text());",
         service_->Url("")});
    EXPECT_EQ(node.out, kPortRightBody + "\n") << node.err;
}

// A client may send its last handshake message and a whole request of several records in one
// segment. What the TLS layer takes in ahead of the record it reads is read at once, not waited
// for on a socket that has nothing more to give (the service would then answer only when the
// client's 10 s pause ran out).
TEST_F(HttpService, RequestSentWithTheHandshakesEndIsReadAtOnce) {
    const std::string python = R"(
import base64, socket, ssl, sys, urllib.parse
url = urllib.parse.urlsplit(sys.argv[2])
context = ssl.create_default_context(cafile=sys.argv[1])
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
tls = context.wrap_bio(incoming, outgoing, server_hostname=url.hostname)
sock = socket.create_connection((url.hostname, url.port), timeout=8)
while True:
    try:
        tls.do_handshake()
        break
    except ssl.SSLWantReadError:
        sock.sendall(outgoing.read())
        data = sock.recv(65536)
        if not data:
            sys.exit('closed during the handshake')
        incoming.write(data)
plain = b'a' * 10000
body = b'PlainText=' + plain
tls.write(b'POST /QMBase64Encode HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n' % len(body))
tls.write(body)
sock.sendall(outgoing.read())
reply = b''
try:
    while True:
        data = sock.recv(65536)
        if not data:
            break
        incoming.write(data)
        try:
            while chunk := tls.read(65536):
                reply += chunk
        except ssl.SSLWantReadError:
            pass
except ssl.SSLZeroReturnError:
    pass
except socket.timeout:
    sys.exit('no whole reply within 8 s: ' + repr(reply[:200]))
expected = b'[{"TextData":"' + base64.b64encode(plain) + b'","errorCode":"0"}]'
body = reply.partition(b'\r\n\r\n')[2]
print('answered' if body.startswith(expected) else repr(reply[:300]))
)";
    ProgramResult client =
        testing::RunProgram({"python3", "-c", python, service_->CaFile(), service_->Url("")});
    EXPECT_EQ(client.out, "answered\n") << client.err;
}

// Two clients that announce bodies near the size limit and trickle them hold only the octets
// they sent: a page's small POST is answered meanwhile.
TEST_F(HttpService, TricklingAnnouncersDoNotStarveSmallPosts) {
    std::vector<std::unique_ptr<TlsClient>> announcers;
    for (int i = 0; i < 2; ++i) {
        announcers.push_back(std::make_unique<TlsClient>());
        ASSERT_TRUE(announcers.back()->Connect(service_->port(), service_->CaFile()));
        ASSERT_TRUE(
            announcers.back()->Send("POST /PortRight HTTP/1.1\r\nContent-Length: 314000000\r\n"
                                    "\r\nPlainText="));
    }
    for (int round = 0; round < 3; ++round) {
        for (auto& announcer : announcers) ASSERT_TRUE(announcer->Send("a"));
        ProgramResult post = service_->Curl(
            {"--max-time", "20", "--data", "PlainText=abc", service_->Url("/QMBase64Encode")});
        EXPECT_EQ(post.out, R"([{"TextData":"YWJj","errorCode":"0"}])") << post.err;
    }
}

// TLS 1.2 sessions resume by their identifier (the connection ends with a close-notify, which
// keeps the session in the server's cache) and by tickets; TLS 1.3 sessions by tickets.
TEST_F(HttpService, TlsSessionsResume) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string reused;
    } cases[] = {
        {"tls12_session_id", {"-tls1_2", "-no_ticket"}, "Reused, TLSv1.2"},
        {"tls12_ticket", {"-tls1_2"}, "Reused, TLSv1.2"},
        {"tls13_ticket", {"-tls1_3"}, "Reused, TLSv1.3"},
    };
    for (const Case& c : cases) {
        const std::string session = service_->directory() + "/session-" + c.name;
        std::string output;
        for (const char* use : {"-sess_out", "-sess_in"}) {
            std::vector<std::string> argv = {"openssl",
                                             "s_client",
                                             "-ign_eof",
                                             "-CAfile",
                                             service_->CaFile(),
                                             "-connect",
                                             "127.0.0.1:" + std::to_string(service_->port()),
                                             use,
                                             session};
            argv.insert(argv.end(), c.options.begin(), c.options.end());
            ProgramResult result =
                testing::RunProgram(argv, "GET /PortRight HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            EXPECT_NE(result.out.find(kPortRightBody), std::string::npos)
                << c.name << " " << use << ":\n"
                << result.out;
            output = result.out;
        }
        EXPECT_NE(output.find(c.reused), std::string::npos) << c.name << ":\n" << output;
    }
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
        service_ = std::make_unique<ServiceProcess>(Options("https://bank.example"));
        ASSERT_TRUE(service_->Start()) << service_->LogText();
    }
    static void TearDownTestSuite() { service_.reset(); }
    static inline std::unique_ptr<ServiceProcess> service_;
};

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
        // Links opened from outside a page, typed addresses and the service's own origin run
        // nothing, even with the bank's headers.
        {"user_started", {"Sec-Fetch-Site: none"}, refused},
        {"user_started_bank_referer",
         {"Sec-Fetch-Site: none", "Referer: https://bank.example/login"},
         refused},
        {"own_origin", {"Sec-Fetch-Site: same-origin"}, refused},
        {"own_origin_bank_origin",
         {"Sec-Fetch-Site: same-origin", "Origin: https://bank.example"},
         refused},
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
        EXPECT_NE(result.out.find("\r\nAccess-Control-Allow-origin: https://bank.example\r\n\r\n"),
                  std::string::npos)
            << c.name;
    }
    EXPECT_EQ(service_->StandardError().find("every web site"), std::string::npos);
}

// A form another site's page posts (no preflight needed) gets the banner on its head: its 50 MiB
// body is read only to be dropped, and the next request is served. (What it costs in memory is a
// row of bench/table.sh.)
TEST_F(HttpServiceWithOrigin, ForeignPostIsRefusedOnItsHead) {
    const std::string path = service_->directory() + "/foreign-body";
    WriteFile(path, "PlainText=" + std::string(50 * 1024 * 1024, 'a'));
    // "Expect:" off: the body follows the head at once, as a browser sends it.
    ProgramResult refused =
        service_->Curl({"-H", "Origin: https://evil.example", "-H", "Expect:", "--data-binary",
                        "@" + path, service_->Url("/QMBase64Encode")});
    EXPECT_EQ(refused.out, kBannerBody) << refused.err;
    EXPECT_NE(
        service_->LogText().find("/QMBase64Encode 'origin not allowed; its body is not read'"),
        std::string::npos);
    ProgramResult next =
        service_->Curl({"-H", "Origin: https://bank.example", service_->Url("/PortRight")});
    EXPECT_EQ(next.out, kPortRightBody) << next.err;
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
        // A readable key of another certificate, of the same type or of another, is a mismatch.
        {"key_of_another_certificate",
         [](const std::string& dir) {
             testing::RunProgram(
                 {QUILMARK_SOURCE_DIR "/tools/make-tls-material.sh", dir + "/other"});
             std::filesystem::copy_file(dir + "/other/cert/127key.pem", dir + "/cert/127key.pem",
                                        std::filesystem::copy_options::overwrite_existing);
         },
         5, "'Private key does not match the certificate public key'"},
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
        ASSERT_TRUE(service.Prepare()) << c.name;
        c.spoil(service.directory());
        EXPECT_FALSE(service.Start(std::chrono::seconds(60))) << c.name;
        EXPECT_EQ(service.WaitExit(std::chrono::seconds(60)), c.exitCode) << c.name;
        EXPECT_NE(service.LogText().find(c.logText), std::string::npos)
            << c.name << service.LogText();
    }
}

TEST(HttpServiceStart, TakesTheFirstFreeSlotAndPublishesIt) {
    ServiceOptions options = Options("*");
    int taken = 0;
    // The first slot's port is held by a plain listener; the service moves on to slot 2.
    platform::UniqueFd holder(socket(AF_INET, SOCK_STREAM, 0));
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(holder.get(), 1), 0);
        getsockname(holder.get(), reinterpret_cast<sockaddr*>(&address), &size);
        taken = ntohs(address.sin_port);
    }
    int second = testing::FindFreePort();
    options.extraPortIni = "[port2]\nport=" + std::to_string(second) + "\n";
    ServiceProcess service(options);
    ASSERT_TRUE(service.Prepare());
    testing::RunProgram({"sed", "-i", "0,/^port=.*/s//port=" + std::to_string(taken) + "/",
                         service.directory() + "/OrvexQuilmarkCNGPort.ini"});
    ASSERT_TRUE(service.Start()) << service.LogText();
    char line[64];
    std::snprintf(line, sizeof line, "N %5d :already set port ''", second);
    EXPECT_NE(service.LogText().find(line), std::string::npos) << service.LogText();
    ProgramResult result = service.Curl({"https://127.0.0.1:" + std::to_string(second) + "/Exit"});
    EXPECT_EQ(result.out, kPortRightBody) << result.err;
}

}  // namespace
}  // namespace quilmark
