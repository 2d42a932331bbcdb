// Every way the real program can fail to start: the exit code and log line it has always had,
// and one sentence on standard error saying what failed, where, and what to do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "service/platform/unique_fd.h"
#include "testing/case_name.h"
#include "testing/service_process.h"

namespace quilmark {

using platform::UniqueFd;

namespace {

namespace fs = std::filesystem;
using testing::ServiceProcess;

// Listens on 127.0.0.1:`port` for as long as it lives, as another program would.
UniqueFd HoldPort(int port) {
    // A socket() failure is not checked here; it shows up at bind() below, which then fails on the
    // invalid descriptor and returns the empty handle.
    UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Both bind() and listen() must succeed so the port is held by a real listener rather than
    // just reserved.
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd.get(), 1) != 0) {
        // An empty UniqueFd means failure; the test checks it through its boolean conversion
        // before starting the service.
        return UniqueFd();
    }
    return fd;
}

// One row of the parameterised table: how to break a freshly prepared service folder, and what the
// program must then report.
struct StartupFailure {
    const char* name;
    // Spoils the prepared folder of the program.
    void (*spoil)(const std::string& dir);
    bool portTaken;  // another program listens on the one configured port
    // Expected process exit status: the missing-file and port rows expect 0, while the certificate
    // and key rows expect 1 to 5.
    int exitCode;
    // Searched for in the log wrapped as OrvexQuilmarkCNG '<logLine>'.
    const char* logLine;
    const char* sentence;  // a part of the line on standard error
};

// gtest calls this to print a parameter; printing only the name keeps the function pointer out of
// failure messages.
void PrintTo(const StartupFailure& failure, std::ostream* out) {
    *out << failure.name;
}

// Spoiler for rows that leave the folder intact, such as EveryPortTaken, where the failure comes
// from the held port instead.
void Keep(const std::string&) {}

// Each row runs as its own case through ValuesIn below.
const StartupFailure kFailures[] = {
    {"NoPortFile", [](const std::string& dir) { fs::remove(dir + "/OrvexQuilmarkCNGPort.ini"); },
     false, 0, "Port INI File not exists", "cannot start: the port file "},
    {"NoAccessControlFile",
     [](const std::string& dir) { fs::remove(dir + "/OrvexQuilmarkCNGAccessControl.ini"); }, false,
     0, "AccessControl INI File not exists", "cannot start: the access-control file "},
    {"NoPortNamed",
     [](const std::string& dir) {
         // The port file still exists and keeps the passphrase line, but its only section is
         // [tls], so it configures no port.
         testing::WriteFileText(dir + "/OrvexQuilmarkCNGPort.ini", "[tls]\npassphrase=40719352\n");
     },
     false, 0, "socket all port bind() failed.", "names no port"},
    {"EveryPortTaken", Keep, true, 0, "socket all port bind() failed.",
     "of OrvexQuilmarkCNGPort.ini is free on 127.0.0.1"},
    {"NoCertFolder", [](const std::string& dir) { fs::remove_all(dir + "/cert"); }, false, 1,
     "load certificate CAFile error", "/cert/serverroot.pem is missing"},
    {"NoServerCertificate", [](const std::string& dir) { fs::remove(dir + "/cert/127cert.pem"); },
     false, 3, "certificate file error", "/cert/127cert.pem is missing or not a PEM certificate"},
    {"WrongPassphrase",
     [](const std::string& dir) {
         std::string ini = testing::ReadFileText(dir + "/OrvexQuilmarkCNGPort.ini");
         // 19 is the length of "passphrase=40719352", so the whole key line is swapped; if find
         // returned npos, replace would throw std::out_of_range.
         ini.replace(ini.find("passphrase=40719352"), 19, "passphrase=wrong");
         testing::WriteFileText(dir + "/OrvexQuilmarkCNGPort.ini", ini);
     },
     false, 4, "certificate file password error", "pass phrase of [tls] passphrase"},
    {"KeyOfOtherMaterial",
     [](const std::string& dir) {
         // Generates a second, unrelated set of TLS material under dir/other; its key then
         // overwrites the service's own key, so the certificate and key no longer pair.
         testing::RunProgram({QUILMARK_SOURCE_DIR "/tools/make-tls-material.sh", dir + "/other"});
         fs::copy_file(dir + "/other/cert/127key.pem", dir + "/cert/127key.pem",
                       fs::copy_options::overwrite_existing);
     },
     false, 5, "Private key does not match the certificate public key", "does not belong to"},
};

class StartupFailureTest : public ::testing::TestWithParam<StartupFailure> {};

// Order matters: Prepare writes the folder, spoil breaks it, and only then is the port held and
// the program started.
TEST_P(StartupFailureTest, SaysWhyOnStandardErrorWithItsExitCode) {
    const StartupFailure& failure = GetParam();
    testing::ServiceOptions options;
    options.program = QUILMARK_PROGRAM;
    options.sourceDir = QUILMARK_SOURCE_DIR;
    options.allowedOrigin = "https://ebank.example.com";  // no warning about "*" beside the line
    ServiceProcess service(options);
    ASSERT_TRUE(service.Prepare());
    failure.spoil(service.directory());
    // Declared outside the if so the held port stays bound until the program has exited at the end
    // of the test.
    UniqueFd taken;
    if (failure.portTaken) {
        taken = HoldPort(service.port());
        ASSERT_TRUE(taken) << "port " << service.port();
    }

    EXPECT_FALSE(service.Start());
    // Waits at most 30 seconds for the program to exit, then compares its exit status with the
    // row.
    EXPECT_EQ(service.WaitExit(std::chrono::seconds(30)), failure.exitCode);
    EXPECT_NE(service.LogText().find(std::string("OrvexQuilmarkCNG '") + failure.logLine + "'"),
              std::string::npos)
        << service.LogText();
    // One line, from the program, with the part that names the failure; no OpenSSL dump.
    std::string err = service.StandardError();
    EXPECT_TRUE(err.starts_with("DravikPersonalQuilmarkCNG: ")) << err;
    // Exactly one newline means the program wrote a single line, with no extra library error text.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(failure.sentence), std::string::npos) << err;
    // When the port is taken, the message must also name that port number.
    if (failure.portTaken) {
        EXPECT_NE(err.find(std::to_string(service.port())), std::string::npos) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupFailureTest, ::testing::ValuesIn(kFailures),
                         testing::CaseName());

TEST(SecondStartMessage, NamesTheRunningInstanceByItsProcessId) {
    testing::ServiceOptions options;
    options.program = QUILMARK_PROGRAM;
    options.sourceDir = QUILMARK_SOURCE_DIR;
    ServiceProcess first(options);
    // The first instance must already be serving, so the second start can find its lock.
    ASSERT_TRUE(first.Start()) << first.LogText();

    // The same folder and profile: the second start finds the first one's lock.
    const std::string& dir = first.directory();
    // env gives the copied program the first instance's home and XDG folders, so both use the same
    // per-user state.
    auto second = testing::RunProgram({"env", "HOME=" + dir, "XDG_DATA_HOME=" + dir + "/data",
                                       "XDG_RUNTIME_DIR=" + dir + "/runtime",
                                       dir + "/DravikPersonalQuilmarkCNG"});
    // A refused second start still exits with 0.
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_NE(second.err.find("not started: another instance (PID " + std::to_string(first.pid()) +
                              ") already serves"),
              std::string::npos)
        << second.err;
    // The first instance still answers with a JSON array, showing the second start left it
    // serving.
    EXPECT_TRUE(first.Curl({first.Url("/PortRight")}).out.starts_with("[{"));
}

TEST(TlsMaterialEnd, ServiceStartsWithMaterialNearItsEndAndSaysSo) {
    testing::ServiceOptions options;
    options.program = QUILMARK_PROGRAM;
    options.sourceDir = QUILMARK_SOURCE_DIR;
    options.allowedOrigin = "https://ebank.example.com";
    ServiceProcess service(options);
    ASSERT_TRUE(service.Prepare());
    // Regenerates the material with 5 days of validity over what Prepare made, passing the same
    // passphrase so the key can still be opened.
    ASSERT_EQ(testing::RunProgram({QUILMARK_SOURCE_DIR "/tools/make-tls-material.sh", "--days", "5",
                                   service.directory(), options.passphrase})
                  .exitCode,
              0);
    // Material close to its end only causes a warning, so start-up must still succeed.
    ASSERT_TRUE(service.Start()) << service.LogText();
    EXPECT_NE(service.LogText().find("OrvexQuilmarkCNG 'TLS server certificate ends "),
              std::string::npos)
        << service.LogText();
    EXPECT_NE(service.LogText().find("OrvexQuilmarkCNG 'TLS local root valid until "),
              std::string::npos);
    std::string err = service.StandardError();
    // The warning on standard error names the certificate by its full path inside the service
    // folder.
    EXPECT_NE(err.find("DravikPersonalQuilmarkCNG: the server certificate " + service.directory() +
                       "/cert/127cert.pem ends on "),
              std::string::npos)
        << err;
}

}  // namespace
}  // namespace quilmark
