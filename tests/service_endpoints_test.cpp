// The control, Base64 and digest endpoints of the real program, driven by curl.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "service/common/base64.h"
#include "testing/octets.h"
#include "testing/service_process.h"

namespace quilmark {
namespace {

using testing::RunProgram;
using testing::ServiceProcess;

// One service process is started for the whole suite, and every test here talks to it in turn.
class ServiceEndpoints : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        testing::ServiceOptions options;
        options.program = QUILMARK_PROGRAM;
        options.sourceDir = QUILMARK_SOURCE_DIR;
        // The variable is set before Start, so the child process inherits it.
        setenv("LC_ALL", "C.UTF-8", 1);  // file names reach the file system as UTF-8
        service_ = std::make_unique<ServiceProcess>(options);
        // On failure the service's log is printed, since the tests cannot run without the process.
        ASSERT_TRUE(service_->Start()) << service_->LogText();
    }
    static void TearDownTestSuite() { service_.reset(); }

    // POSTs the pairs form-encoded (each value percent-encoded by curl, blanks as "+", which
    // the service keeps as "+") and returns the body.
    static std::string Post(const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& params) {
        // An empty "Expect:" header stops curl from sending "Expect: 100-continue" and waiting
        // before it sends larger bodies.
        std::vector<std::string> args = {"-H", "Expect:"};
        for (const auto& [name, value] : params) {
            args.push_back("--data-urlencode");
            args.push_back(name + "=" + value);
        }
        // With no pairs, "-d" with an empty string still makes curl send a POST with an empty body
        // rather than a GET.
        if (params.empty()) args.push_back("-d");
        if (params.empty()) args.push_back("");
        args.push_back(service_->Url(path));
        return service_->Curl(args).out;
    }

    // The web-safe Base64 of hexadecimal digest text as a command prints it first on its line.
    static std::string WebSafeOfHexDigest(const std::string& commandOutput) {
        // sha256sum-style output ends the hex at a blank. The "= " branch handles the "NAME(file)=
        // hex" form by taking the text after it.
        std::string hex = commandOutput.substr(0, commandOutput.find_first_of(" \n"));
        if (auto eq = hex.find("= "); eq != std::string::npos) hex = hex.substr(eq + 2);
        // The hex digest is turned back into octets and Base64-encoded, then switched to the
        // web-safe alphabet to match hashData.
        std::string base64 = certstore::Base64Encode(testing::Hex(hex));
        certstore::ToWebSafeBase64(base64);
        return base64;
    }

    // The process pointer is shared by all the static helpers and tests, and it is released once
    // in TearDownTestSuite.
    static inline std::unique_ptr<ServiceProcess> service_;
};

struct Case {
    const char* path;
    std::vector<std::pair<std::string, std::string>> params;
    const char* body;
};

TEST_F(ServiceEndpoints, AnswerAsTheirTablesSay) {
    // "w6k=" decodes to the octets C3 A9. Decoded octets come back percent-encoded twice, which is
    // why they appear as "%25C3%25A9". "=AAA" decodes to nothing with success, while the
    // unfinished group "YQ" fails.
    const Case cases[] = {
        {"/PortRight", {}, R"([{"errorCode":"0"}])"},
        {"/Exit", {}, R"([{"errorCode":"0"}])"},
        {"/GetVersion", {}, R"([{"Version":"DravikPersonalQuilmarkCNG  2.1.142.5"}])"},
        {"/QMSetCertEnrollShowErrMsg", {{"IsShow", "true"}}, R"([{"errorCode":"0"}])"},
        {"/QMSetCertEnrollShowErrMsg", {{"IsShow", "false"}}, R"([{"errorCode":"0"}])"},
        {"/QMSetCertEnrollShowErrMsg", {{"IsShow", "True"}}, R"([{"errorCode":"-20084"}])"},
        {"/QMSetCertEnrollShowErrMsg", {}, R"([{"errorCode":"-20084"}])"},
        // Base64 out: "=" filling, and the web-safe alphabet for "+" and "/".
        {"/QMBase64Encode", {{"PlainText", "ab"}}, R"([{"TextData":"YWI=","errorCode":"0"}])"},
        {"/QMBase64Encode", {{"PlainText", "a"}}, R"([{"TextData":"YQ==","errorCode":"0"}])"},
        {"/QMBase64Encode",
         {{"PlainText", "\xFB\xFF"}},
         R"([{"TextData":"-_8=","errorCode":"0"}])"},
        {"/QMBase64Encode", {}, R"([{"errorCode":"-20001"}])"},
        // Base64 in: both alphabets, skipped characters, the "=" cases, an unfinished group.
        {"/QMBase64Decode",
         {{"PlainText", "w6k="}},
         R"([{"TextData":"%25C3%25A9","errorCode":"0"}])"},
        {"/QMBase64Decode",
         {{"PlainText", "-_8="}},
         R"([{"TextData":"%25FB%25FF","errorCode":"0"}])"},
        {"/QMBase64Decode",
         {{"PlainText", "+/8="}},
         R"([{"TextData":"%25FB%25FF","errorCode":"0"}])"},
        {"/QMBase64Decode",
         {{"PlainText", "YW\r\n\tJj"}},
         R"([{"TextData":"abc","errorCode":"0"}])"},
        {"/QMBase64Decode", {{"PlainText", "=AAA"}}, R"([{"TextData":"","errorCode":"0"}])"},
        {"/QMBase64Decode", {{"PlainText", "YQ"}}, R"([{"errorCode":"-20002"}])"},
        // Digests named by object identifier.
        {"/QMHashAndBase64Encode",
         {{"PlainText", "abc"}, {"DigestArithmetic", "2.16.840.1.101.3.4.2.1"}},
         R"([{"TextData":"ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0=","errorCode":"0"}])"},
        {"/QMHashAndBase64Encode",
         {{"PlainText", "abc"}, {"DigestArithmetic", "1.3.14.3.2.26"}},
         R"([{"TextData":"qZk-NkcGgWq6PiVxeFDCbJzQ2J0=","errorCode":"0"}])"},
        {"/QMHashAndBase64Encode",
         {{"PlainText", "abc"}, {"DigestArithmetic", "1.2.840.113549.2.5"}},
         R"([{"TextData":"kAFQmDzST7DWlj99KOF_cg==","errorCode":"0"}])"},
        {"/QMHashAndBase64Encode", {{"PlainText", "abc"}}, R"([{"errorCode":"-20001"}])"},
        {"/QMHashAndBase64Encode",
         {{"PlainText", "abc"}, {"DigestArithmetic", "1.2.3.4"}},
         R"([{"errorCode":"-20023"}])"},
        {"/QMBigFileHash",
         {{"FilePathName", "/no/such/file"}, {"DigestArithmetic", "SHA1"}},
         R"([{"errorCode":"-20089","hashData":""}])"},
        {"/QMBigFileHash",
         {{"FilePathName", "/no/such/file"}, {"DigestArithmetic", "SM3"}},
         R"([{"errorCode":"-20089","hashData":""}])"},
        {"/QMBigFileHash",
         {{"FilePathName", "/etc/hostname"}, {"DigestArithmetic", "sha1"}},
         R"([{"errorCode":"-20211","hashData":""}])"},
        {"/QMBigFileHash",
         {{"DigestArithmetic", "SHA1"}},
         R"([{"errorCode":"-20001","hashData":""}])"},
    };
    for (const auto& c : cases) {
        std::string params;
        // The joined pairs serve only to name the failing case in the message.
        for (const auto& [n, v] : c.params) params += n + "=" + v + " ";
        EXPECT_EQ(Post(c.path, c.params), c.body) << c.path << " " << params;
    }
}

// After /Exit the same process still answers /PortRight.
TEST_F(ServiceEndpoints, ExitLeavesTheServiceRunning) {
    EXPECT_EQ(Post("/Exit", {}), R"([{"errorCode":"0"}])");
    EXPECT_EQ(Post("/PortRight", {}), R"([{"errorCode":"0"}])");
}

// A page-named file that is no regular file (an endless device, a FIFO nobody writes to) is
// refused as a file that cannot be opened, and the service goes on to serve the next request.
TEST_F(ServiceEndpoints, FilesThatAreNoRegularFilesAreRefusedAndServiceGoesOn) {
    const std::string fifo = service_->directory() + "/digest-fifo";
    // A FIFO left over from an earlier run would make mkfifo fail, so the name is removed first.
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {std::string("/dev/zero"), fifo}) {
        for (const char* digest : {"SM3", "SHA256"}) {
            EXPECT_EQ(
                Post("/QMBigFileHash", {{"FilePathName", path}, {"DigestArithmetic", digest}}),
                R"([{"errorCode":"-20089","hashData":""}])")
                << path << " " << digest;
            // A /PortRight after each refusal confirms that the process is still serving.
            EXPECT_EQ(Post("/PortRight", {}), R"([{"errorCode":"0"}])") << "after " << path;
        }
    }
    std::filesystem::remove(fifo);
}

TEST_F(ServiceEndpoints, FileDigestsMatchTheCommandLineTools) {
    // A file of several read pieces and an uneven tail, with a name that needs encoding.
    std::string path = service_->home() + "/digest-input-\xE6\x96\x87.bin";
    {
        std::ofstream out(path, std::ios::binary);
        // 5003 octets, each i * 7 cut to a char, make a file that is not a whole number of read
        // pieces.
        for (int i = 0; i < 5003; ++i) out.put(static_cast<char>(i * 7));
    }
    // The empty file checks the digest of zero octets against the tools as well.
    std::string empty = service_->home() + "/empty.bin";
    std::ofstream(empty, std::ios::binary).close();
    struct Tool {
        const char* name;
        std::vector<std::string> command;
    } tools[] = {
        {"SHA256", {"sha256sum"}},
        {"SHA1", {"sha1sum"}},
        {"MD5", {"md5sum"}},
        {"SM3", {"openssl", "dgst", "-sm3", "-r"}},
    };
    for (const auto& file : {path, empty}) {
        for (const auto& tool : tools) {
            auto command = tool.command;
            command.push_back(file);
            // Each tool's own output is the reference; a tool that fails stops the test before any
            // comparison.
            auto expected = RunProgram(command);
            ASSERT_EQ(expected.exitCode, 0) << expected.err;
            EXPECT_EQ(
                Post("/QMBigFileHash", {{"FilePathName", file}, {"DigestArithmetic", tool.name}}),
                R"([{"errorCode":"0","hashData":")" + WebSafeOfHexDigest(expected.out) + R"("}])")
                << tool.name << " " << file;
        }
    }
}

}  // namespace
}  // namespace quilmark
