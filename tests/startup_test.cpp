// The start-up sequence of the real program: configuration files, log, single instance.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "service/platform/port_mapping.h"
#include "testing/scoped_profile.h"
#include "testing/service_process.h"
#include "tests/enroll_test_support.h"

namespace quilmark {
namespace {

namespace fs = std::filesystem;

// Starts the program with the given argument vector (possibly empty) in `cwd`.
pid_t Start(const std::string& program, std::vector<std::string> args, const std::string& cwd) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    return pid;
}

// The exit code, or -1 when the process is still running after `limit`.
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_);
        fs::copy_file(QUILMARK_PROGRAM, program_);
    }
    std::string Log() const {
        std::ifstream in(profile_.root() + "/Local/Temp/OrvexQuilmarkCNGLog0", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool Has(const std::string& log, const std::string& message) {
        return log.find("OrvexQuilmarkCNG '" + message + "'\r\n") != std::string::npos;
    }
    int RunToEnd(std::vector<std::string> args, const std::string& cwd) {
        return WaitExit(Start(program_, std::move(args), cwd), std::chrono::seconds(20));
    }

    testing::ScopedProfile profile_;
    std::string dir_ = profile_.folder() + "/app";
    std::string program_ = dir_ + "/DravikPersonalQuilmarkCNG";
};

TEST_F(StartupTest, MissingPortFileEndsQuietly) {
    EXPECT_EQ(RunToEnd({program_}, profile_.folder()), 0);
    EXPECT_TRUE(Has(Log(), "Port INI File not exists"));
    EXPECT_FALSE(Has(Log(), "QuilmarkServerGM start..."));
}

TEST_F(StartupTest, MissingAccessControlFileEndsBeforeTheInstanceLock) {
    std::ofstream(dir_ + "/OrvexQuilmarkCNGPort.ini") << "[port1]\nport=0\n";
    EXPECT_EQ(RunToEnd({program_}, profile_.folder()), 0);
    EXPECT_TRUE(Has(Log(), "AccessControl INI File not exists"));
    EXPECT_FALSE(
        fs::exists(profile_.folder() +
                   "/run/orvex_QuilmarkServerGM_248BB755-6BD5-4a01-BDBD-98F1162BB910.lock"));
}

TEST_F(StartupTest, ConfigurationIsFoundNextToTheProgramOrInTheCurrentDirectory) {
    // An empty port file passes the existence test; no port binds and the service closes.
    ASSERT_EQ(
        testing::RunProgram({QUILMARK_SOURCE_DIR "/tools/make-tls-material.sh", dir_}).exitCode, 0);
    std::ofstream(dir_ + "/OrvexQuilmarkCNGPort.ini");
    std::ofstream(dir_ + "/OrvexQuilmarkCNGAccessControl.ini") << "[setting]\nvalue=*\n";
    EXPECT_EQ(RunToEnd({program_}, profile_.folder()), 0);        // full path, another directory
    EXPECT_EQ(RunToEnd({"DravikPersonalQuilmarkCNG"}, dir_), 0);  // bare name from its directory
    EXPECT_EQ(RunToEnd({}, dir_), 0);  // no arguments at all: the current directory
    std::string log = Log();
    size_t starts = 0;
    for (size_t at = log.find("'QuilmarkServerGM start...'"); at != std::string::npos;
         at = log.find("'QuilmarkServerGM start...'", at + 1))
        ++starts;
    EXPECT_EQ(starts, 3u);
    EXPECT_TRUE(Has(log, "socket all port bind() failed."));
    EXPECT_TRUE(Has(log, "QuilmarkServerGM close"));
    // A bare name from another directory finds nothing there.
    EXPECT_EQ(RunToEnd({"DravikPersonalQuilmarkCNG"}, profile_.folder()), 0);
    EXPECT_TRUE(Has(Log(), "Port INI File not exists"));
}

TEST(SecondStart, EndsQuietlyWhileTheFirstKeepsServing) {
    testing::ServiceOptions options;
    options.program = QUILMARK_PROGRAM;
    options.sourceDir = QUILMARK_SOURCE_DIR;
    testing::ServiceProcess service(options);
    ASSERT_TRUE(service.Start()) << service.LogText();
    testing::ScopedProfile restoresEnvironment;
    const std::string& dir = service.directory();
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);

    // The published port is the one the first instance bound.
    EXPECT_EQ(platform::ReadPublishedPort(), service.port());

    std::string program = dir + "/DravikPersonalQuilmarkCNG";
    EXPECT_EQ(WaitExit(Start(program, {program}, dir), std::chrono::seconds(20)), 0);
    EXPECT_NE(service.LogText().find("'QuilmarkServerGM already running...'"), std::string::npos);

    auto reply = service.Curl({service.Url("/PortRight")});
    EXPECT_TRUE(reply.out.starts_with("[{")) << reply.out;  // routed, not the banner
    EXPECT_EQ(platform::ReadPublishedPort(), service.port());
    service.Stop();
    EXPECT_FALSE(platform::ReadPublishedPort());
}

// An ANSI code page that does not keep ASCII as it is (UTF-16 turns every text into
// NUL-interleaved octets) is refused before anything is served, with a message that says so.
TEST(AnsiCodePage, OneThatIsNotAsciiCompatibleIsRefusedAtStartUp) {
    enrolltest::ScopedEnv charset("QUILMARK_ANSI_CHARSET", "UTF-16LE");
    auto made = enrolltest::MakeService(true);
    testing::ServiceProcess& service = *made;
    EXPECT_FALSE(service.Start());
    EXPECT_EQ(service.WaitExit(std::chrono::seconds(20)), 0);
    const std::string message = "the ANSI code page UTF-16LE does not keep ASCII text as it is";
    EXPECT_NE(service.StandardError().find(message), std::string::npos) << service.StandardError();
    EXPECT_NE(service.LogText().find(message), std::string::npos) << service.LogText();
}

// Under GBK a listed library whose path holds Chinese characters loads from that path (the file
// system names it in UTF-8), and the log names it in UTF-8.
TEST(AnsiCodePage, GbkLoadsAListedLibraryFromAChinesePath) {
    enrolltest::ScopedEnv charset("QUILMARK_ANSI_CHARSET", "GBK");
    auto made = enrolltest::MakeService(true);
    testing::ServiceProcess& service = *made;
    const fs::path folder = fs::path(service.directory()) / "\xE6\x89\xA9\xE5\xB1\x95";  // 扩展
    fs::create_directories(folder);
    const std::string library = (folder / "lib\xE7\xA4\xBA\xE4\xBE\x8B.so").string();  // 示例
    fs::copy_file(QUILMARK_EXTENSION_SAMPLE, library);
    std::ofstream(service.directory() + "/OrvexQuilmarkLibraries.ini") << "[extension]\n"
                                                                       << library << "\n";
    ASSERT_TRUE(service.Start()) << service.LogText();
    auto post = [&](const std::string& path, const std::string& name, const std::string& value) {
        return service
            .Curl({"-H", "Expect:", "--data-urlencode", name + "=" + value, service.Url(path)})
            .out;
    };
    EXPECT_EQ(post("/QMLoadExtendDLL", "dllPathName", library), R"([{"errorCode":"0"}])");
    EXPECT_EQ(post("/QMCallDLLFuncParameterZero", "dllFuncName", "ReturnSeven"),
              R"([{"errorCode":"7"}])");
    EXPECT_NE(
        service.LogText().find("calling function ReturnSeven of extension library " + library),
        std::string::npos)
        << service.LogText();
}

}  // namespace
}  // namespace quilmark
