// The README's recipes run as written: the fenced commands after a recipe marker are taken from
// the file and run by the shell, and what they made is then used as the README goes on to say.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/run_program.h"
#include "tests/listed_operations.h"

namespace quilmark {
namespace {

using testing::RunProgram;

// Where the recipes are written, and the marker line before each one's fenced block.
const std::string kRecipeFile = std::string(QUILMARK_SOURCE_DIR) + "/README.md";
std::string Marker(const std::string& recipe) {
    return "<!-- recipe: " + recipe;
}

// The lines of the first fenced block after the recipe's marker; empty when there is none.
std::string RecipeCommands(const std::string& recipe) {
    const std::string text = testing::ReadFileText(kRecipeFile);
    size_t at = text.find(Marker(recipe));
    if (at == std::string::npos) return "";
    at = text.find("\n```", at);
    if (at == std::string::npos) return "";
    at = text.find('\n', at + 1);
    const size_t end = text.find("\n```", at);
    if (at == std::string::npos || end == std::string::npos) return "";
    return text.substr(at + 1, end - at);
}

// The SM2 test authority and token of "A software USB key for development".
class ReadmeSm2Recipe : public test::CertServiceFixture {
  protected:
    static void SetUpTestSuite() {
        StartSharedService([] {
            work_ = service_->directory() + "/recipe";
            std::filesystem::create_directories(work_);
            // The recipe runs from the top of a checkout whose build is in build/.
            std::filesystem::create_directory_symlink(QUILMARK_BINARY_DIR, work_ + "/build");
            const std::string commands = RecipeCommands("sm2-test-authority");
            ASSERT_FALSE(commands.empty()) << "no recipe in " << kRecipeFile;
            auto ran = RunProgram(
                {"env", "HOME=" + work_, "sh", "-ec", "cd '" + work_ + "'\n" + commands});
            ASSERT_EQ(ran.exitCode, 0) << ran.err;
            // The service runs with the token in its environment, allows its provider, and
            // trusts the authority, as the README says next.
            setenv("QUILMARK_SKF_TOKEN_DIR", (work_ + "/quilmark-token").c_str(), 1);
            testing::WriteFileText(service_->directory() + "/OrvexQuilmarkLibraries.ini",
                                   std::string("[skf]\n") + QUILMARK_SKF_TOKEN_LIBRARY + "\n");
            InServiceProfile([] {
                auto imported = RunProgram(
                    {work_ + "/build/quilmark-certs", "import", "ROOT", work_ + "/ca.pem"});
                ASSERT_EQ(imported.exitCode, 0) << imported.err;
            });
        });
    }
    static void TearDownTestSuite() {
        CertServiceFixture::TearDownTestSuite();
        unsetenv("QUILMARK_SKF_TOKEN_DIR");
    }

    static inline std::string work_;
};

TEST_F(ReadmeSm2Recipe, MakesACertificateThatOpensslAndTheServiceAccept) {
    auto verified =
        RunProgram({"openssl", "verify", "-x509_strict", "-vfyopt", "distid:1234567812345678",
                    "-CAfile", work_ + "/ca.pem", work_ + "/user.pem"});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

    const std::string list =
        Post("/QMSkfGetCertsListInfo", {{"DllFilePath", QUILMARK_SKF_TOKEN_LIBRARY}});
    ASSERT_NE(list.find(PercentEncodeTwice("CN=Test User")), std::string::npos) << list;
    const std::string text = "hello";
    const std::string signedReply =
        Post("/QMSkfDetachedSign", {{"DllFilePath", QUILMARK_SKF_TOKEN_LIBRARY},
                                    {"PlainText", text},
                                    {"UsbKeyPin", "111111"},
                                    {"CertIndex", "0"}});
    const std::string signedData = test::Member(signedReply, "signedData");
    ASSERT_FALSE(signedData.empty()) << signedReply;
    EXPECT_EQ(
        test::Member(Post("/QMSkfDetachedVerify", {{"SignedMsg", signedData}, {"PlainText", text}}),
                     "errorCode"),
        "0");
    EXPECT_EQ(
        test::Member(Post("/QMDetachedVerify",
                          {{"PortGrade", "2"}, {"signedMsg", signedData}, {"PlainText", text}}),
                     "errorCode"),
        "0");
}

}  // namespace
}  // namespace quilmark
