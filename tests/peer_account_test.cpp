// Only the user's own programs reach the service: the account behind each loopback connection,
// learnt from the kernel, and the real program refusing another account's clients before TLS.
#include "service/platform/peer_account.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/platform/unique_fd.h"
#include "testing/other_account.h"
#include "testing/scoped_profile.h"
#include "testing/service_process.h"

namespace quilmark {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;

using testing::AsOtherAccount;
using testing::CanSwitchAccounts;
using testing::kOtherAccount;

// One accepted connection on 127.0.0.1 whose client end belongs to a child process, running as
// `clientAccount` when given (switching needs root), that holds it open until CloseClient.
class LoopbackConnection {
  public:
    // Any failure before the fork returns with accepted_ still closed, so connected() reports
    // false and the test stops at its assertion rather than here.
    explicit LoopbackConnection(std::optional<uid_t> clientAccount) {
        listening_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The port is left at zero so bind picks a free one; getsockname then writes the chosen
        // port back into address, which the child connects to.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(listening_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(listening_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            listen(listening_.get(), 4) != 0) {
            return;
        }
        // ready carries the child's one-byte verdict on switching account and connecting. The
        // child waits on release until the parent closes its write end.
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(release[1]);
            // With no account given, switched is true and the child keeps the test's own account.
            // If the switch fails, connect is never called and the verdict is '0'.
            bool switched = !clientAccount || testing::BecomeAccount(*clientAccount);
            int client = socket(AF_INET, SOCK_STREAM, 0);
            char ok = switched && connect(client, reinterpret_cast<sockaddr*>(&address),
                                          sizeof address) == 0
                          ? '1'
                          : '0';
            // If this write fails the child exits. The parent's read then meets end of file and
            // keeps ok at '0'.
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            char go;
            (void)!read(release[0], &go, 1);  // until the parent closes its end
            close(client);
            _exit(0);
        }
        // The parent closes the ends it does not use. That way a child that dies shows as end of
        // file on ready, and the child's read on release ends only when release_ is reset.
        close(ready[1]);
        close(release[0]);
        release_.reset(release[1]);
        char ok = '0';
        if (read(ready[0], &ok, 1) != 1) ok = '0';
        close(ready[0]);
        // accept4 runs only after the child reports a connection, so it cannot block waiting for
        // one that never came.
        if (ok == '1') accepted_.reset(accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    // The destructor releases and reaps the child, so no client process outlives the connection
    // object.
    ~LoopbackConnection() { CloseClient(); }

    // Hands out the accepted descriptor while this object keeps owning it and closes it on
    // destruction.
    platform::ConnectionSocket accepted() const { return accepted_.get(); }
    bool connected() const { return accepted_.get() >= 0; }

    // The client closes its end and its process ends.
    void CloseClient() {
        // Closing the parent's end makes the child's read return. The child then closes its socket
        // and exits, and waitpid reaps it before any lookup runs.
        release_.reset();
        if (child_ > 0) waitpid(child_, nullptr, 0);
        // With child_ at -1, the destructor's call after an explicit CloseClient skips waitpid.
        child_ = -1;
    }

  private:
    platform::UniqueFd listening_, accepted_, release_;
    pid_t child_ = -1;
};

// For every case and each of the two lookups, a fresh connection is built. The lookup must return
// the uid holding the client end, or nothing once that end is closed.
TEST(LoopbackPeerAccount, NamesTheAccountThatHoldsTheClientEnd) {
    struct Case {
        const char* name;
        std::optional<uid_t> client;  // nullopt: this test's own account
        bool clientGone;
    } cases[] = {
        {"own_account", std::nullopt, false},
        {"other_account", kOtherAccount, false},
        // A client that has closed its end can no longer complete a handshake: no account.
        {"client_gone", std::nullopt, true},
    };
    using Lookup = std::optional<uint32_t> (*)(platform::ConnectionSocket);
    // The two lookups share one signature, so each case runs against both with the same
    // expectation.
    const struct {
        const char* name;
        Lookup lookup;
    } ways[] = {{"socket_diagnostics", platform::LoopbackPeerAccount},
                {"proc_net_tcp", platform::LoopbackPeerAccountFromTable}};
    // The own-account cases below expect geteuid(), so CurrentAccount must agree with it.
    EXPECT_EQ(platform::CurrentAccount(), geteuid());
    for (const Case& c : cases) {
        if (c.client && !CanSwitchAccounts()) continue;  // needs root, as CI runs
        for (const auto& way : ways) {
            // Built inside the inner loop so that each lookup sees its own socket and child
            // process.
            LoopbackConnection connection(c.client);
            ASSERT_TRUE(connection.connected()) << c.name;
            if (c.clientGone) connection.CloseClient();
            std::optional<uint32_t> expected;
            // own_account expects geteuid(), other_account expects kOtherAccount, and client_gone
            // leaves the expectation empty.
            if (!c.clientGone) expected = c.client.value_or(geteuid());
            EXPECT_EQ(way.lookup(connection.accepted()), expected) << c.name << " " << way.name;
        }
    }
}

TEST(LoopbackPeerAccount, NoAccountForASocketThatIsNotALoopbackConnection) {
    // An unconnected socket has no peer, and -1 is no descriptor at all: neither yields an
    // account.
    platform::UniqueFd unconnected(socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_FALSE(platform::LoopbackPeerAccount(unconnected.get()));
    EXPECT_FALSE(platform::LoopbackPeerAccount(-1));
}

// A TLS client program of the kind the user (or another account) runs against the service.
struct ClientProgram {
    const char* name;
    // Its command for a GET of `path`, trusting `caFile`.
    std::function<std::vector<std::string>(const std::string& caFile, int port,
                                           const std::string& path)>
        command;
    std::string input;        // standard input
    const char* versionWord;  // the argument that makes it print its version
};

std::string Url(int port, const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(port) + path;
}

// A program named by its absolute path, so that another account finds the system's one.
std::string SystemProgram(const char* name) {
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
        std::string path = std::string(folder) + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// The script takes the CA file, port and path from argv in that order, matching the python3_ssl
// command. It keeps reading until recv returns no bytes, then prints the whole reply.
const char* const kPythonClient =
    "import socket, ssl, sys\n"
    "context = ssl.create_default_context(cafile=sys.argv[1])\n"
    "with socket.create_connection(('127.0.0.1', int(sys.argv[2]))) as raw:\n"
    "    with context.wrap_socket(raw, server_hostname='127.0.0.1') as tls:\n"
    "        tls.sendall(('GET ' + sys.argv[3] + ' HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n')"
    ".encode())\n"
    "        reply = b''\n"
    "        while chunk := tls.recv(65536):\n"
    "            reply += chunk\n"
    "print(reply.decode())\n";

// curl, openssl and python3 are always listed, so a missing one fails the test. wget is listed
// only when it is installed.
std::vector<ClientProgram> ClientPrograms() {
    std::vector<ClientProgram> clients = {
        {"curl",
         [](const std::string& ca, int port, const std::string& path) {
             return std::vector<std::string>{SystemProgram("curl"), "-sS", "--cacert", ca,
                                             Url(port, path)};
         },
         "", "--version"},
        {"openssl_s_client",
         [](const std::string& ca, int port, const std::string&) {
             // s_client takes no path: the request line comes from the input field on standard
             // input, always for /PortRight. -verify_return_error makes a failed certificate check
             // end the connection instead of going on.
             return std::vector<std::string>{SystemProgram("openssl"),
                                             "s_client",
                                             "-quiet",
                                             "-verify_return_error",
                                             "-CAfile",
                                             ca,
                                             "-verify_ip",
                                             "127.0.0.1",
                                             "-connect",
                                             "127.0.0.1:" + std::to_string(port)};
         },
         "GET /PortRight HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "version"},
        {"python3_ssl",
         [](const std::string& ca, int port, const std::string& path) {
             return std::vector<std::string>{SystemProgram("python3"), "-c", kPythonClient, ca,
                                             std::to_string(port),     path};
         },
         "", "--version"},
    };
    if (!SystemProgram("wget").empty()) {
        clients.push_back({"wget",
                           [](const std::string& ca, int port, const std::string& path) {
                               return std::vector<std::string>{
                                   SystemProgram("wget"),    "-q",           "-O", "-",
                                   "--ca-certificate=" + ca, Url(port, path)};
                           },
                           "", "--version"});
    }
    return clients;
}

// Each search restarts one character after the last match, so overlapping matches count; for
// example "aaa" holds "aa" twice.
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

const std::string kPortRightReply = R"([{"errorCode":"0"}])";
// Counting this log text before and after a client runs shows whether its /PortRight request
// reached the operation.
const std::string kOperationLine = "/PortRight 'Operate End '";

class ServiceAccounts : public ::testing::Test {
  protected:
    // One service process serves every test in the suite. Log counts are therefore taken as
    // differences around each client, not as totals.
    static void SetUpTestSuite() {
        testing::ServiceOptions options;
        options.program = QUILMARK_PROGRAM;
        options.sourceDir = QUILMARK_SOURCE_DIR;
        service_ = std::make_unique<testing::ServiceProcess>(options);
        ASSERT_TRUE(service_->Start()) << service_->LogText();
    }
    static void TearDownTestSuite() { service_.reset(); }
    static inline std::unique_ptr<testing::ServiceProcess> service_;
};

TEST_F(ServiceAccounts, TheUsersOwnClientsAreServed) {
    for (const ClientProgram& client : ClientPrograms()) {
        std::vector<std::string> command =
            client.command(service_->CaFile(), service_->port(), "/PortRight");
        ASSERT_FALSE(command[0].empty()) << client.name << " is not installed";
        // Taking the count first keeps earlier requests in the shared log from affecting the
        // check.
        const size_t before = Count(service_->LogText(), kOperationLine);
        ProgramResult result = testing::RunProgram(command, client.input);
        EXPECT_NE(result.out.find(kPortRightReply), std::string::npos)
            << client.name << ": " << result.out << result.err;
        // Exactly one more line, because each client sends a single request.
        EXPECT_EQ(Count(service_->LogText(), kOperationLine), before + 1) << client.name;
    }
    // Not one connection from the user's own clients may be refused.
    EXPECT_EQ(service_->LogText().find("connection refused before TLS"), std::string::npos);
}

TEST_F(ServiceAccounts, AnotherAccountsClientsAreClosedBeforeAnyOperation) {
    if (!CanSwitchAccounts()) GTEST_SKIP() << "running as another account needs root";
    // The other account may read the root certificate, as anyone could copy it: what stops it
    // is its account, not a missing file.
    testing::TemporaryFolder shared("quilmark-shared");
    // 0755 on the folder and 0644 on the copy let the other account read the root certificate.
    chmod(shared.path().c_str(), 0755);
    const std::string caFile = shared.path() + "/serverroot.pem";
    fs::copy_file(service_->CaFile(), caFile);
    chmod(caFile.c_str(), 0644);

    for (const ClientProgram& client : ClientPrograms()) {
        std::vector<std::string> command = client.command(caFile, service_->port(), "/PortRight");
        ASSERT_FALSE(command[0].empty()) << client.name << " is not installed";
        // The program itself runs as the other account, so a refusal below is the service's.
        ProgramResult runs = testing::RunProgram(AsOtherAccount({command[0], client.versionWord}));
        // A failed run here would mean the program cannot run under that account at all, which
        // says nothing about the service.
        ASSERT_EQ(runs.exitCode, 0) << client.name << ": " << runs.err;

        const size_t before = Count(service_->LogText(), kOperationLine);
        ProgramResult result = testing::RunProgram(AsOtherAccount(command), client.input);
        // The reply must be absent from the output, whatever else the client printed.
        EXPECT_EQ(result.out.find(kPortRightReply), std::string::npos)
            << client.name << ": " << result.out;
        // No new operation line means the request never reached /PortRight.
        EXPECT_EQ(Count(service_->LogText(), kOperationLine), before) << client.name;
    }
    const std::string log = service_->LogText();
    // The expected text fixes the other account at uid 65534 and names the service's own effective
    // uid.
    EXPECT_NE(log.find("'connection refused before TLS: the client runs as uid 65534, not as the "
                       "service's uid " +
                       std::to_string(geteuid())),
              std::string::npos)
        << log;

    // Meanwhile the user's own client is served as before.
    ProgramResult own = service_->Curl({service_->Url("/PortRight")});
    // The reply must be exactly the /PortRight answer, with nothing around it.
    EXPECT_EQ(own.out, kPortRightReply) << own.err;
}

}  // namespace
}  // namespace quilmark
