// Whatever umask they are started with, our programs and scripts make folders 0700 and files
// 0600, and the service keeps its memory from other processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "service/platform/unique_fd.h"
#include "testing/pki/test_pki.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"
#include "testing/service_process.h"

namespace quilmark {
namespace {

namespace fs = std::filesystem;
using testing::ProgramResult;
using testing::RunProgram;

// The folders below (and with) `root` that are not 0700 and the files that are not 0600.
std::vector<std::string> NotPrivate(const std::string& root) {
    std::vector<std::string> found;
    auto check = [&](const fs::path& path) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;
        const unsigned want = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if ((st.st_mode & 07777) != want) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
            found.push_back(path.string() + " " + mode);
        }
    };
    check(root);
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        check(it->path());
    }
    return found;
}

// `argv` run under umask 000.
ProgramResult RunWithOpenUmask(const std::vector<std::string>& argv,
                               const std::string& input = "") {
    std::vector<std::string> shell = {"sh", "-c", "umask 000 && exec \"$@\"", "sh"};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return RunProgram(shell, input);
}

// The umask of this test process, set while the object lives (children inherit it).
class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }

  private:
    mode_t old_;
};

TEST(PrivateModes, ProgramsAndScriptsMakePrivateFilesUnderAnOpenUmask) {
    const testing::TestPki& pki = testing::TestPki::Shared();
    struct Case {
        const char* name;
        // Runs the program with its files going below `dir`; returns the tree it made there.
        std::function<std::string(const std::string& dir)> run;
    } cases[] = {
        {"make_tls_material",
         [](const std::string& dir) {
             EXPECT_EQ(RunWithOpenUmask({QUILMARK_SOURCE_DIR "/tools/make-tls-material.sh", dir})
                           .exitCode,
                       0);
             return dir + "/cert";
         }},
        {"skf_token",
         [](const std::string& dir) {
             const std::string token = dir + "/token";
             for (const std::vector<std::string>& command :
                  {std::vector<std::string>{"device", "create", "D1"},
                   {"app", "create", "D1", "APP", "--admin-pin", "-", "--user-pin", "-"},
                   {"container", "create", "D1", "APP", "CON"},
                   {"key", "gen", "D1", "APP", "CON", "sign"}}) {
                 std::vector<std::string> argv = {QUILMARK_SKF_TOKEN_TOOL, "--dir", token};
                 argv.insert(argv.end(), command.begin(), command.end());
                 ProgramResult run = RunWithOpenUmask(argv, "12345678\n111111\n");
                 EXPECT_EQ(run.exitCode, 0) << command[0] << ": " << run.err;
             }
             return token;
         }},
        {"quilmark_certs",
         [&pki](const std::string& dir) {
             testing::ScopedEnvironment data("XDG_DATA_HOME", dir + "/data");
             ProgramResult run = RunWithOpenUmask(
                 {std::string(QUILMARK_BINARY_DIR) + "/quilmark-certs", "import-pfx",
                  pki.userSignPfx, "--password-file", pki.pfxPasswordPath});
             EXPECT_EQ(run.exitCode, 0) << run.err;
             return dir + "/data/orvex-quilmark";
         }},
    };
    for (const Case& c : cases) {
        testing::TemporaryFolder folder("modes");
        const std::string tree = c.run(folder.path());
        EXPECT_TRUE(fs::exists(tree)) << c.name;
        EXPECT_EQ(NotPrivate(tree), std::vector<std::string>{}) << c.name;
    }
}

// Processes started through this drop every capability, so that root is held to the checks of
// an ordinary account; empty where the tests run as an ordinary account already.
std::vector<std::string> WithoutCapabilities() {
    if (geteuid() != 0) return {};
    return {"setpriv", "--inh-caps=-all", "--bounding-set=-all"};
}

// The service started under umask 000: its profile root, log, lock and caches are private, and
// the process is not dumpable, so that other processes of the user cannot read its memory.
TEST(PrivateModes, ServiceUnderAnOpenUmaskIsPrivateAndNotDumpable) {
    testing::ServiceOptions options;
    options.program = QUILMARK_PROGRAM;
    options.sourceDir = QUILMARK_SOURCE_DIR;
    options.launcher = WithoutCapabilities();
    testing::ServiceProcess service(options);
    {
        ScopedUmask open(0);
        ASSERT_TRUE(service.Start()) << service.LogText() << service.StandardError();
    }
    ProgramResult reply = service.Curl({service.Url("/PortRight")});
    EXPECT_EQ(reply.out, R"([{"errorCode":"0"}])") << reply.err;
    const std::string root = service.directory() + "/data/orvex-quilmark";
    EXPECT_TRUE(fs::exists(root + "/Local/Temp/OrvexQuilmarkCNGLog0"));
    EXPECT_EQ(NotPrivate(root), std::vector<std::string>{});

    const std::string proc = "/proc/" + std::to_string(service.pid());
    const std::string status = testing::ReadFileText(proc + "/status");
    EXPECT_NE(status.find("\nUmask:\t0077\n"), std::string::npos) << status;

    // Not dumpable: a process of the same account without the capability to trace cannot read
    // the service's /proc files, while it can read those of an ordinary process of that account.
    auto readAs = [](const std::string& command) {
        std::vector<std::string> argv = WithoutCapabilities();
        argv.insert(argv.end(), {"sh", "-c", command});
        return RunProgram(argv);
    };
    ProgramResult service_environ = readAs("cat " + proc + "/environ > /dev/null");
    EXPECT_NE(service_environ.exitCode, 0);
    EXPECT_NE(service_environ.err.find("Permission denied"), std::string::npos)
        << service_environ.err;
    ProgramResult ordinary =
        readAs("sleep 60 & cat /proc/$!/environ > /dev/null; s=$?; kill $!; exit $s");
    EXPECT_EQ(ordinary.exitCode, 0) << ordinary.err;
    if (geteuid() != 0) {
        // For an ordinary account, the kernel also shows the files as root's.
        struct stat st {};
        ASSERT_EQ(stat((proc + "/environ").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
    }
}

// How many times `marker` occurs in the writable memory of process `pid` (reading it needs the
// capability to trace, which root has). Mappings of more than 1 GiB are reservations (the
// sanitizers' shadow memory), not data, and are passed over.
size_t CountInMemory(pid_t pid, const std::string& marker) {
    constexpr unsigned long kLargestMapping = 1ul << 30;
    constexpr size_t kChunk = 16u << 20;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream maps(proc + "/maps");
    platform::UniqueFd memory(open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
    size_t count = 0;
    std::string chunk;
    std::string line;
    while (memory && std::getline(maps, line)) {
        unsigned long begin = 0, end = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &begin, &end, perms) != 3) continue;
        if (perms[0] != 'r' || perms[1] != 'w' || end - begin > kLargestMapping) continue;
        // Chunks overlap by the marker's length less one, so that no occurrence is cut.
        for (unsigned long at = begin; at < end; at += kChunk) {
            const size_t want = std::min<unsigned long>(end - at, kChunk + marker.size() - 1);
            chunk.resize(want);
            ssize_t got = pread(memory.get(), chunk.data(), want, static_cast<off_t>(at));
            if (got <= 0) break;
            chunk.resize(static_cast<size_t>(got));
            for (size_t found = chunk.find(marker); found != std::string::npos && found < kChunk;
                 found = chunk.find(marker, found + 1)) {
                ++count;
            }
        }
    }
    return count;
}

// A PIN sent to the service, in a query or in a form body, is gone from its memory once the
// reply is out: the read buffers, the request text and the parameters are wiped, not only freed.
TEST(PrivateModes, NoPinStaysInTheServicesMemoryAfterItsReply) {
    if (geteuid() != 0) GTEST_SKIP() << "reading another process's memory needs root";
    testing::ServiceOptions options;
    options.program = QUILMARK_PROGRAM;
    options.sourceDir = QUILMARK_SOURCE_DIR;
    testing::ServiceProcess service(options);
    ASSERT_TRUE(service.Start()) << service.LogText();
    struct Case {
        const char* name;
        std::vector<std::string> curl;
        const char* pin;
    } cases[] = {
        {"query", {service.Url("/PortRight?UsbKeyPin=PIN0QUERY4711")}, "PIN0QUERY4711"},
        {"form_body",
         {service.Url("/PortRight"), "--data", "PlainText=x&UsbKeyPin=PIN0BODY4712"},
         "PIN0BODY4712"},
        {"usb_key_operation",
         {service.Url("/QMSkfDetachedSign"), "--data",
          "PlainText=x&CertIndex=0&UsbKeyPin=PIN0SIGN4713"},
         "PIN0SIGN4713"},
    };
    for (const Case& c : cases) {
        ProgramResult reply = service.Curl(c.curl);
        EXPECT_EQ(reply.exitCode, 0) << c.name << ": " << reply.err;
        EXPECT_EQ(CountInMemory(service.pid(), c.pin), 0u) << c.name;
    }
    // The search itself finds what is there: the service's own origin setting.
    EXPECT_GT(CountInMemory(service.pid(), "OrvexQuilmarkCNGAccessControl.ini"), 0u);
}

}  // namespace
}  // namespace quilmark
