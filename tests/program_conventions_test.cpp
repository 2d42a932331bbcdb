// One convention for every program of ours, installed as a user has them: --help to standard
// output with exit 0, --version with the project's version, a usage error on standard error
// with exit 2; and the answers of the tools on a profile that has nothing yet.
#include <gtest/gtest.h>

#include <filesystem>

#include "service/common/version.h"
#include "testing/case_name.h"
#include "testing/pki/test_pki.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"
#include "tests/installed_tree.h"

namespace quilmark {
namespace {

using testing::InstalledTree;
using testing::RunProgram;

struct Program {
    const char* name;
    const char* path;  // below the staged prefix, or below the build folder with "build:"
};

void PrintTo(const Program& program, std::ostream* out) {
    *out << program.name;
}

const Program kPrograms[] = {
    {"Service", "lib/orvex-quilmark/DravikPersonalQuilmarkCNG"},
    {"Launcher", "lib/orvex-quilmark/quilmark-service"},
    {"TlsMaterial", "lib/orvex-quilmark/make-tls-material.sh"},
    {"BrowserTrust", "lib/orvex-quilmark/quilmark-trust"},
    {"Certs", "bin/quilmark-certs"},
    {"Port", "bin/quilmark-port"},
    {"Config", "bin/quilmark-config"},
    {"SkfToken", "build:skf-token"},
    {"DevTool", "source:tools/quilmark-dev"},
};

std::string PathOf(const Program& program) {
    std::string path = program.path;
    if (path.starts_with("build:")) return QUILMARK_BINARY_DIR "/" + path.substr(6);
    if (path.starts_with("source:")) return QUILMARK_SOURCE_DIR "/" + path.substr(7);
    return InstalledTree::Shared().prefix() + "/" + path;
}

class ProgramConventionTest : public ::testing::TestWithParam<Program> {
  protected:
    void SetUp() override { ASSERT_EQ(InstalledTree::Shared().failure(), ""); }
    testing::ScopedProfile profile_;  // none of them may touch the developer's own files
};

TEST_P(ProgramConventionTest, HelpGoesToStandardOutputWithExitZero) {
    auto run = RunProgram({PathOf(GetParam()), "--help"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("--version"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_P(ProgramConventionTest, VersionIsTheProjectsVersion) {
    auto run = RunProgram({PathOf(GetParam()), "--version"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(std::string("(Orvex Quilmark) ") + QUILMARK_VERSION + "\n"),
              std::string::npos)
        << run.out;
}

TEST_P(ProgramConventionTest, UnknownOptionIsAUsageErrorOnStandardError) {
    auto run = RunProgram({PathOf(GetParam()), "--no-such-option"});
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Installed, ProgramConventionTest, ::testing::ValuesIn(kPrograms),
                         testing::CaseName());

class FreshProfileTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(InstalledTree::Shared().failure(), ""); }
    testing::ScopedProfile profile_;
};

TEST_F(FreshProfileTest, PortSaysNotRunningAndFails) {
    auto run = RunProgram({InstalledTree::Shared().bin() + "/quilmark-port"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("not running"), std::string::npos) << run.err;
}

TEST_F(FreshProfileTest, ListingTheUsersStoresShowsThemEmpty) {
    for (const char* store : {"MY", "CA", "ROOT", "AddressBook"}) {
        auto run = RunProgram({InstalledTree::Shared().bin() + "/quilmark-certs", "list", store});
        EXPECT_EQ(run.exitCode, 0) << store << ": " << run.err;
        EXPECT_EQ(run.out, "") << store;
    }
    auto slip = RunProgram({InstalledTree::Shared().bin() + "/quilmark-certs", "list", "MYY"});
    EXPECT_EQ(slip.exitCode, 1);
    EXPECT_NE(slip.err.find("there is no store MYY"), std::string::npos) << slip.err;
}

// Runs argv on a terminal of its own; types `line` there once `prompt` has appeared. Answers
// everything the terminal showed, and the exit code.
testing::ProgramResult OnTerminal(const std::vector<std::string>& argv, const std::string& prompt,
                                  const std::string& line) {
    static const char* kDriver = R"(
import os, pty, sys
prompt, line, argv = sys.argv[1].encode(), sys.argv[2].encode(), sys.argv[3:]
pid, fd = pty.fork()
if pid == 0:
    os.execv(argv[0], argv)
shown = b""
typed = False
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    shown += chunk
    if not typed and prompt in shown:
        os.write(fd, line + b"\n")
        typed = True
sys.stdout.buffer.write(shown)
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
)";
    std::vector<std::string> command = {"python3", "-c", kDriver, prompt, line};
    command.insert(command.end(), argv.begin(), argv.end());
    return RunProgram(command);
}

TEST_F(FreshProfileTest, CertsAsksForThePasswordOnTheTerminalWithoutEcho) {
    const auto& pki = testing::TestPki::Shared();
    auto run = OnTerminal(
        {InstalledTree::Shared().bin() + "/quilmark-certs", "import-pfx", pki.userSignPfx},
        "Password of ", pki.pfxPassword);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Password of " + pki.userSignPfx + ": "), std::string::npos) << run.out;
    // What was typed does not show after the prompt.
    EXPECT_EQ(run.out.find(": " + pki.pfxPassword), std::string::npos) << "echoed: " << run.out;
    auto list = RunProgram({InstalledTree::Shared().bin() + "/quilmark-certs", "list", "MY"});
    EXPECT_NE(list.out.find("[0] "), std::string::npos) << list.out;
}

}  // namespace
}  // namespace quilmark
