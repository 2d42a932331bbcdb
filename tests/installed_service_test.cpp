// The installed launcher, quilmark-service, as a user's login runs it from an installed tree:
// the first start makes and trusts the TLS material, material near its end is renewed at the
// start and while the service runs (the running program takes it without a restart), the new
// root replaces the old one in the browsers' databases, OpenSSL and GnuTLS clients accept what
// it serves, a start that serves nothing fails, and a changed installed program is started anew.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "service/platform/unique_fd.h"
#include "testing/background_program.h"
#include "testing/run_program.h"
#include "testing/service_process.h"
#include "testing/wait_until.h"
#include "tests/installed_tree.h"

namespace quilmark {
namespace {

namespace fs = std::filesystem;
using testing::InstalledTree;
using testing::ProgramResult;
using testing::ReadFileText;
using testing::RunProgram;
using testing::WriteFileText;

constexpr const char* kRootNickname = "Orvex Quilmark local root";

// One user's home with the installed launcher started in it.
class LauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(InstalledTree::Shared().failure(), "");
        std::string pattern = (fs::temp_directory_path() / "quilmark-home-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        program_ = home_ + "/.local/share/orvex-quilmark/program";
        fs::create_directories(program_);
        fs::create_directories(home_ + "/runtime");
        fs::permissions(home_ + "/runtime", fs::perms::owner_all);
        // A port of the test's own: the installed defaults are the user's service's ports.
        port_ = testing::FindFreePort();
        WriteFileText(
            program_ + "/OrvexQuilmarkCNGPort.ini",
            "[port1]\nport=" + std::to_string(port_) + "\n[tls]\npassphrase=" + kPassphrase + "\n");
    }
    void TearDown() override {
        Stop();
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    std::vector<std::string> Environment() const {
        return {"HOME=" + home_, "XDG_DATA_HOME=" + home_ + "/.local/share",
                "XDG_RUNTIME_DIR=" + home_ + "/runtime", "PATH=" + std::string(getenv("PATH"))};
    }
    // Runs `argv` as the user (their environment), with `extra` variables.
    ProgramResult AsUser(std::vector<std::string> argv, std::vector<std::string> extra = {}) const {
        std::vector<std::string> command = {"env", "-i"};
        for (auto& variable : Environment()) command.push_back(variable);
        for (auto& variable : extra) command.push_back(variable);
        command.insert(command.end(), argv.begin(), argv.end());
        return RunProgram(command);
    }

    // Starts the installed launcher as the unit does; its standard error goes to a file.
    void Start(std::vector<std::string> extra = {}) {
        std::vector<std::string> variables = Environment();
        variables.insert(variables.end(), extra.begin(), extra.end());
        launcher_ = std::make_unique<testing::BackgroundProgram>(
            std::vector<std::string>{InstalledTree::Shared().lib() + "/quilmark-service"},
            variables, "/dev/null", home_ + "/launcher.err");
    }
    // The launcher's exit code once it ended within `limit`.
    std::optional<int> WaitExit(std::chrono::seconds limit) { return launcher_->WaitExit(limit); }
    void Stop() {
        if (launcher_) launcher_->Stop();
    }
    // The service program the launcher runs: its child whose name is the program's.
    pid_t ProgramPid() const {
        const std::string self = std::to_string(launcher_->pid());
        std::istringstream children(ReadFileText("/proc/" + self + "/task/" + self + "/children"));
        for (pid_t child = 0; children >> child;) {
            if (ReadFileText("/proc/" + std::to_string(child) + "/comm")
                    .starts_with("DravikPersonal"))
                return child;
        }
        return -1;
    }
    std::string LauncherErr() const { return ReadFileText(home_ + "/launcher.err"); }
    std::string ServiceLog() const {
        return ReadFileText(home_ + "/.local/share/orvex-quilmark/Local/Temp/OrvexQuilmarkCNGLog0");
    }
    std::string Cert(const std::string& name) const { return program_ + "/cert/" + name; }

    // True once /GetVersion answers over TLS trusting only the user's current root.
    bool Answers() const {
        auto run = RunProgram({"curl", "-sS", "--max-time", "10", "--cacert",
                               Cert("serverroot.pem"), Url("/GetVersion")});
        return run.exitCode == 0 && run.out.find("DravikPersonalQuilmarkCNG") != std::string::npos;
    }
    std::string Url(const std::string& target) const {
        return "https://127.0.0.1:" + std::to_string(port_) + target;
    }
    // The serial number of the certificate the service serves now.
    std::string ServedSerial() const {
        auto shown = RunProgram({"sh", "-c",
                                 "openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
                                     " </dev/null 2>/dev/null | openssl x509 -noout -serial"});
        return shown.out;
    }
    std::string FileSerial(const std::string& file) const {
        return RunProgram({"openssl", "x509", "-in", file, "-noout", "-serial"}).out;
    }
    std::string Fingerprint(const std::string& file) const {
        return RunProgram({"openssl", "x509", "-in", file, "-noout", "-fingerprint", "-sha256"})
            .out;
    }
    // The fingerprint of the root a browser database trusts under our nickname; "" for none.
    std::string TrustedFingerprint(const std::string& db) const {
        auto shown = RunProgram({"sh", "-c",
                                 "certutil -d sql:" + db + " -L -n '" + kRootNickname +
                                     "' -a 2>/dev/null | openssl x509 -noout -fingerprint "
                                     "-sha256 2>/dev/null"});
        return shown.out;
    }
    // A Firefox profile with its own certificate database, as Firefox makes it.
    std::string MakeFirefoxProfile(const std::string& name) {
        std::string profile = home_ + "/.mozilla/firefox/" + name;
        fs::create_directories(profile);
        RunProgram({"certutil", "-N", "-d", "sql:" + profile, "--empty-password"});
        return profile;
    }
    bool HaveCertutil() const {
        return RunProgram({"sh", "-c", "command -v certutil"}).exitCode == 0;
    }

    static constexpr const char* kPassphrase = "launcher-test-pass";
    std::string home_, program_;
    int port_ = 0;
    std::unique_ptr<testing::BackgroundProgram> launcher_;
};

TEST_F(LauncherTest, FirstStartMakesMaterialThatOpenSslAndGnuTlsClientsAccept) {
    std::string firefox = MakeFirefoxProfile("abcd.default-esr");
    Start();
    ASSERT_TRUE(testing::WaitUntil([&] { return Answers(); })) << LauncherErr();
    EXPECT_NE(LauncherErr().find("made this installation's TLS material"), std::string::npos)
        << LauncherErr();
    // The installed tool finds the running service from the user's environment.
    auto port = AsUser({InstalledTree::Shared().bin() + "/quilmark-port"});
    EXPECT_EQ(port.out, std::to_string(port_) + "\n") << port.err;

    // GnuTLS (wget, and so GNOME Web) as well as OpenSSL.
    auto wget = RunProgram({"wget", "-q", "-O", "-", "--ca-certificate=" + Cert("serverroot.pem"),
                            Url("/GetVersion")});
    EXPECT_EQ(wget.exitCode, 0) << wget.err;
    EXPECT_NE(wget.out.find("DravikPersonalQuilmarkCNG"), std::string::npos);
    auto openssl = RunProgram({"openssl", "verify", "-CAfile", Cert("serverroot.pem"), "-verify_ip",
                               "127.0.0.1", Cert("127cert.pem")});
    EXPECT_EQ(openssl.exitCode, 0) << openssl.out << openssl.err;
    auto gnutls = RunProgram({"certtool", "--verify", "--load-ca-certificate",
                              Cert("serverroot.pem"), "--infile", Cert("127cert.pem")});
    EXPECT_EQ(gnutls.exitCode, 0) << gnutls.out << gnutls.err;

    if (!HaveCertutil()) GTEST_SKIP() << "certutil (libnss3-tools) is missing";
    const std::string root = Fingerprint(Cert("serverroot.pem"));
    EXPECT_EQ(TrustedFingerprint(home_ + "/.pki/nssdb"), root);
    EXPECT_EQ(TrustedFingerprint(firefox), root);
    // NSS itself accepts the chain for a TLS server.
    ASSERT_EQ(RunProgram({"certutil", "-A", "-d", "sql:" + firefox, "-n", "server", "-t", ",,",
                          "-i", Cert("127cert.pem")})
                  .exitCode,
              0);
    auto nss = RunProgram({"certutil", "-V", "-d", "sql:" + firefox, "-n", "server", "-u", "V"});
    EXPECT_NE(nss.out.find("certificate is valid"), std::string::npos) << nss.out << nss.err;

    // A Firefox profile made later gets the root at the next start; untrust takes it out of all.
    Stop();
    std::string later = MakeFirefoxProfile("efgh.work");
    Start();
    ASSERT_TRUE(testing::WaitUntil([&] { return Answers(); })) << LauncherErr();
    EXPECT_EQ(TrustedFingerprint(later), root);
    auto untrust = AsUser({InstalledTree::Shared().bin() + "/quilmark-config", "untrust"});
    EXPECT_EQ(untrust.exitCode, 0) << untrust.err;
    for (const std::string& db : {home_ + "/.pki/nssdb", firefox, later}) {
        EXPECT_EQ(TrustedFingerprint(db), "") << db;
    }
}

TEST_F(LauncherTest, MaterialNearItsEndIsRenewedAtStartAndTheNewRootTrustedInstead) {
    ASSERT_EQ(RunProgram({QUILMARK_SOURCE_DIR "/tools/make-tls-material.sh", "--days", "5",
                          program_, kPassphrase})
                  .exitCode,
              0);
    const std::string oldRoot = Fingerprint(Cert("serverroot.pem"));
    std::string firefox;
    std::string untouched;
    if (HaveCertutil()) {
        // An earlier start trusted the old root in two databases; the user took it out of one.
        firefox = MakeFirefoxProfile("abcd.default-esr");
        untouched = MakeFirefoxProfile("ijkl.private");
        WriteFileText(program_ + "/trusted-databases",
                      "sql:" + firefox + "\nsql:" + untouched + "\n");
        ASSERT_EQ(RunProgram({"certutil", "-A", "-d", "sql:" + firefox, "-n", kRootNickname, "-t",
                              "C,,", "-i", Cert("serverroot.pem")})
                      .exitCode,
                  0);
    }

    Start();
    ASSERT_TRUE(testing::WaitUntil([&] { return Answers(); })) << LauncherErr();
    EXPECT_NE(LauncherErr().find("renewing the TLS material: " + Cert("127cert.pem") + " ends on"),
              std::string::npos)
        << LauncherErr();
    const std::string newRoot = Fingerprint(Cert("serverroot.pem"));
    EXPECT_NE(newRoot, oldRoot);
    EXPECT_EQ(RunProgram({"openssl", "x509", "-in", Cert("127cert.pem"), "-noout", "-checkend",
                          std::to_string(700 * 86400)})
                  .exitCode,
              0);
    EXPECT_EQ(ServedSerial(), FileSerial(Cert("127cert.pem")));
    if (!firefox.empty()) {
        EXPECT_EQ(TrustedFingerprint(firefox), newRoot);
        EXPECT_EQ(TrustedFingerprint(untouched), "");  // the user's choice stands
    }
}

TEST_F(LauncherTest, RunningServiceTakesRenewedMaterialWithoutARestart) {
    Start({"QUILMARK_RENEWAL_CHECK_SECONDS=1"});
    ASSERT_TRUE(testing::WaitUntil([&] { return Answers(); })) << LauncherErr();
    const std::string first = FileSerial(Cert("127cert.pem"));
    ASSERT_EQ(ServedSerial(), first);

    // As if time had passed: the material on disk now ends within days.
    ASSERT_EQ(RunProgram({QUILMARK_SOURCE_DIR "/tools/make-tls-material.sh", "--days", "5",
                          program_, kPassphrase})
                  .exitCode,
              0);
    ASSERT_TRUE(testing::WaitUntil([&] {
        return LauncherErr().find("renewed the TLS material") != std::string::npos;
    })) << LauncherErr();
    // The same program serves the renewed certificate.
    ASSERT_TRUE(testing::WaitUntil([&] {
        std::string served = ServedSerial();
        return !served.empty() && served == FileSerial(Cert("127cert.pem"));
    })) << ServiceLog();
    EXPECT_NE(FileSerial(Cert("127cert.pem")), first);
    EXPECT_TRUE(Answers());
    EXPECT_NE(ServiceLog().find("'TLS material reloaded'"), std::string::npos) << ServiceLog();
    std::string log = ServiceLog();
    EXPECT_EQ(log.find("'QuilmarkServerGM start...'"), log.rfind("'QuilmarkServerGM start...'"));
}

TEST_F(LauncherTest, ReloadOfUnusableMaterialKeepsServingTheOldCertificate) {
    Start();
    ASSERT_TRUE(testing::WaitUntil([&] { return Answers(); })) << LauncherErr();
    const std::string first = ServedSerial();
    ASSERT_FALSE(first.empty());

    WriteFileText(Cert("127cert.pem"), "not a certificate\n");
    const pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    ASSERT_EQ(kill(program, SIGHUP), 0);
    ASSERT_TRUE(testing::WaitUntil([&] {
        return LauncherErr().find("cannot take the new TLS material, still serving the old") !=
               std::string::npos;
    })) << LauncherErr();
    // New connections still get the certificate the service started with.
    EXPECT_EQ(ServedSerial(), first);
    EXPECT_TRUE(Answers());
}

TEST_F(LauncherTest, StartThatServesNothingEndsTheLauncherWithFailure) {
    platform::UniqueFd taken(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    ASSERT_EQ(bind(taken.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken.get(), 1), 0);

    Start();
    EXPECT_EQ(WaitExit(std::chrono::seconds(60)), 1) << LauncherErr();
    EXPECT_NE(LauncherErr().find("DravikPersonalQuilmarkCNG: cannot start: none of the ports " +
                                 std::to_string(port_)),
              std::string::npos)
        << LauncherErr();
    EXPECT_NE(LauncherErr().find("quilmark-service: the service ended without serving"),
              std::string::npos);
}

TEST_F(LauncherTest, ReplacedProgramIsStartedAnewByTheRunningLauncher) {
    Start();
    ASSERT_TRUE(testing::WaitUntil([&] { return Answers(); })) << LauncherErr();
    // What a package upgrade does: a new file in the program's place, then the old program ends.
    const std::string installed = InstalledTree::Shared().lib() + "/DravikPersonalQuilmarkCNG";
    fs::copy_file(installed, installed + ".new", fs::copy_options::overwrite_existing);
    fs::rename(installed + ".new", installed);
    pid_t program = ProgramPid();
    ASSERT_GT(program, 0);
    ASSERT_EQ(kill(program, SIGTERM), 0);
    ASSERT_TRUE(testing::WaitUntil([&] {
        return LauncherErr().find("starting the new version") != std::string::npos;
    })) << LauncherErr();
    EXPECT_TRUE(testing::WaitUntil([&] { return Answers(); })) << LauncherErr();
    EXPECT_EQ(WaitExit(std::chrono::seconds(0)), std::nullopt);  // still running
}

}  // namespace
}  // namespace quilmark
