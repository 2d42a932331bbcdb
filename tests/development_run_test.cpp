// The development run (tools/run-service.sh, behind `tools/quilmark-dev run`) beside the user's
// own service: a profile and ports of its own, and a clear word with the holder's process id
// when another development run holds its lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "testing/background_program.h"
#include "testing/run_program.h"
#include "testing/service_process.h"
#include "testing/wait_until.h"

namespace quilmark {
namespace {

namespace fs = std::filesystem;

// The port and PID of the line "listening on https://127.0.0.1:PORT (PID PID; profile ...".
struct Listening {
    int port = 0;
    std::string pid;
};

std::optional<Listening> FindListening(const std::string& out) {
    const std::string start = "listening on https://127.0.0.1:", middle = " (PID ",
                      end = "; profile ";
    size_t at = out.find(start);
    if (at == std::string::npos) return std::nullopt;
    at += start.size();
    size_t pidAt = out.find(middle, at), endAt = out.find(end, at);
    if (pidAt == std::string::npos || endAt == std::string::npos || endAt < pidAt) {
        return std::nullopt;
    }
    std::string port = out.substr(at, pidAt - at);
    std::string pid = out.substr(pidAt + middle.size(), endAt - pidAt - middle.size());
    if (port.empty() || pid.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
        pid.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return Listening{std::stoi(port), pid};
}
using testing::BackgroundProgram;
using testing::ReadFileText;

TEST(DevelopmentRun, HasItsOwnProfileAndPortsBesideTheUsersServiceAndNamesTheLockHolder) {
    // The user's own service runs, on the user's profile.
    testing::ServiceOptions options;
    options.program = QUILMARK_PROGRAM;
    options.sourceDir = QUILMARK_SOURCE_DIR;
    testing::ServiceProcess users(options);
    ASSERT_TRUE(users.Start()) << users.LogText();
    const std::string home = users.directory();
    const std::string run = home + "/checkout-run";
    const std::vector<std::string> environment = {
        "HOME=" + home, "XDG_DATA_HOME=" + home + "/data", "XDG_RUNTIME_DIR=" + home + "/runtime",
        "PATH=" + std::string(getenv("PATH")), "QUILMARK_RUN_DIR=" + run};
    const std::vector<std::string> command = {QUILMARK_SOURCE_DIR "/tools/run-service.sh",
                                              QUILMARK_PROGRAM};

    BackgroundProgram first(command, environment, home + "/first.out", home + "/first.err");
    std::optional<Listening> listening;
    std::string out;
    ASSERT_TRUE(testing::WaitUntil([&] {
        out = ReadFileText(home + "/first.out");
        listening = FindListening(out);
        return listening || first.WaitExit(std::chrono::seconds(0));
    })) << ReadFileText(home + "/first.err");
    ASSERT_TRUE(listening) << out << ReadFileText(home + "/first.err");
    const int port = listening->port;
    const std::string pid = listening->pid;
    EXPECT_GE(port, 18543);
    EXPECT_LE(port, 18551);
    EXPECT_NE(out.find("profile " + run + "/data/orvex-quilmark;"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(run + "/data/orvex-quilmark/Local/Temp/OrvexQuilmarkCNGLog0"));
    // The user's service serves on as before.
    EXPECT_TRUE(users.Curl({users.Url("/PortRight")}).out.starts_with("[{"));

    // A second development run from the same folder says who holds the lock, and fails.
    auto second = testing::RunProgram([&] {
        std::vector<std::string> argv = {"env", "-i"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }());
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("not started: another instance (PID " + pid + ") already serves"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out, "");
}

}  // namespace
}  // namespace quilmark
