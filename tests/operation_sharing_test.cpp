// The real program while one client has it digest or sign a file far too large to finish during
// the test: other pages' requests are answered meanwhile, those that use the certificate list
// too, and a client that goes away ends the work it asked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "testing/tls_client.h"
#include "testing/wait_until.h"
#include "tests/listed_operations.h"

namespace quilmark {
namespace {

using testing::ProgramResult;
using testing::TlsClient;

// A sparse file: reading it costs the service the digest alone, and at 64 GiB that takes far
// longer than any test waits.
constexpr off_t kHugeFileSize = off_t{64} << 30;

// The octets the process has read so far (rchar of /proc/PID/io); 0 when it cannot be read.
uint64_t OctetsRead(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    uint64_t value = 0;
    while (io >> name >> value) {
        if (name == "rchar:") return value;
    }
    return 0;
}

// Generous: the machine may be busy with other builds.
constexpr std::chrono::seconds kWaitLimit(120);

class OperationSharing : public test::ListedOperations {
  protected:
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
        ListedOperations::SetUpTestSuite();
        hugeFile_ = service_->home() + "/huge.bin";
        const int fd = open(hugeFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kHugeFileSize), 0);
        close(fd);
    }

    // Sends `path` over the huge file (its other parameters in `more`) on `client` and returns
    // once the service is reading the file.
    static void StartOnHugeFile(TlsClient& client, const std::string& path,
                                const std::string& more) {
        const uint64_t before = OctetsRead(service_->pid());
        ASSERT_TRUE(client.Connect(service_->port(), service_->CaFile()));
        const std::string body = more + "&FilePathName=" + hugeFile_;
        ASSERT_TRUE(client.Send("POST " + path + " HTTP/1.1\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body));
        ASSERT_TRUE(testing::WaitUntil(
            [&] { return OctetsRead(service_->pid()) > before + (64 << 20); }, kWaitLimit))
            << "the service does not read the file";
    }
    static void StartHugeHash(TlsClient& client) {
        StartOnHugeFile(client, "/QMBigFileHash", "DigestArithmetic=SM3");
    }

    // How many times the log holds `text`.
    static size_t TimesLogged(const std::string& text) {
        const std::string log = service_->LogText();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }

    static std::string hugeFile_;
};
std::string OperationSharing::hugeFile_;

TEST_F(OperationSharing, PageIsAnsweredWhileAnotherDigestsAFile) {
    TlsClient hashing;
    StartHugeHash(hashing);
    for (const char* path : {"/PortRight", "/QMBase64Encode?PlainText=abc"}) {
        ProgramResult page = service_->Curl({"--max-time", "60", service_->Url(path)});
        EXPECT_EQ(page.exitCode, 0) << path << ": " << page.err;
        EXPECT_NE(page.out.find("\"errorCode\":\"0\""), std::string::npos) << path << page.out;
    }
    // An operation over the certificate list waits for no file digest either.
    EXPECT_EQ(ListOne(Pki().userSign.subject), "0");
    hashing.Reset();
}

// A file signature takes its certificate from the list and then reads the file outside the
// operation lock: another page lists and signs meanwhile.
TEST_F(OperationSharing, PageSignsWhileAnotherSignsAFile) {
    SetCache(true);
    const std::string index = ListOne(Pki().userSign.subject);
    TlsClient signing;
    StartOnHugeFile(signing, "/QMBigFileDetachedSign",
                    "DigestArithmetic=2.16.840.1.101.3.4.2.1&CertIndex=" + index);
    const std::string signer = ListOne(Pki().userSign.subject);
    const std::string body =
        Post("/QMDetachedSign", {{"PortGrade", "2"},
                                 {"PlainText", "order 42"},
                                 {"CertIndex", signer},
                                 {"DigestArithmetic", "2.16.840.1.101.3.4.2.1"}});
    EXPECT_EQ(test::Member(body, "errorCode"), "0") << body;
    signing.Reset();
    SetCache(false);
}

// Whether the client closes its connection or resets it, the digest stops at the next piece
// and the log says why.
TEST_F(OperationSharing, ClientThatGoesEndsItsFileDigest) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        const std::string stopped = "file digest stopped after ";
        const size_t stopsBefore = TimesLogged(stopped);
        auto client = std::make_unique<TlsClient>();
        StartHugeHash(*client);
        if (reset) {
            client->Reset();
        } else {
            client.reset();  // close_notify and close
        }
        ASSERT_TRUE(
            testing::WaitUntil([&] { return TimesLogged(stopped) > stopsBefore; }, kWaitLimit))
            << service_->LogText();
        EXPECT_EQ(TimesLogged("octets: the client closed the connection"), stopsBefore + 1);
        // The service reads no more of the file once it has stopped.
        const uint64_t after = OctetsRead(service_->pid());
        ProgramResult page = service_->Curl({"--max-time", "60", service_->Url("/PortRight")});
        EXPECT_EQ(page.exitCode, 0) << page.err;
        EXPECT_LT(OctetsRead(service_->pid()) - after, uint64_t{16} << 20);
    }
}

}  // namespace
}  // namespace quilmark
