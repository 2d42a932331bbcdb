// Known folders, the single-instance lock, the shared block, code pages and libraries.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "service/platform/code_page.h"
#include "service/platform/dynamic_library.h"
#include "service/platform/known_folders.h"
#include "service/platform/page_paths.h"
#include "service/platform/port_mapping.h"
#include "service/platform/shared_block.h"
#include "service/platform/single_instance.h"
#include "testing/other_account.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"
#include "testing/service_process.h"

namespace quilmark::platform {
namespace {

namespace fs = std::filesystem;
using testing::ChildHolding;
using testing::EndChild;
using testing::kOtherAccount;
using testing::ProgramResult;
using testing::RemoveSquattedPortBlock;
using testing::RunProgram;
using testing::SquatPortBlock;

// ProgramDirectory is given argc and argv, and the expectations show it keeps argv[0] up to and
// including its last slash. A bare program name yields the empty string, while no arguments at all
// (0, nullptr) yields "./".
TEST(ProgramDirectory, CutsAfterTheLastSlash) {
    const char* full[] = {"/opt/orvex/DravikPersonalQuilmarkCNG"};
    const char* relative[] = {"./bin/DravikPersonalQuilmarkCNG"};
    const char* bare[] = {"DravikPersonalQuilmarkCNG"};
    EXPECT_EQ(ProgramDirectory(1, full), "/opt/orvex/");
    EXPECT_EQ(ProgramDirectory(1, relative), "./bin/");
    EXPECT_EQ(ProgramDirectory(1, bare), "");
    EXPECT_EQ(ProgramDirectory(0, nullptr), "./");
}

TEST(KnownFolders, ProfileRootFollowsXdgDataHomeThenHome) {
    // ScopedProfile's root is expected to match ProfileRoot while XDG_DATA_HOME is still set.
    testing::ScopedProfile profile;
    EXPECT_EQ(ProfileRoot(), profile.root());
    // Without XDG_DATA_HOME the root falls back below HOME. The expected value shows that HOME
    // points at the profile folder's "home" subfolder.
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(ProfileRoot(), profile.folder() + "/home/.local/share/orvex-quilmark");
}

TEST(KnownFolders, LocalFolderIsCreatedPrivateWithItsTemp) {
    testing::ScopedProfile profile;
    // Passing false only computes the path; nothing is created, as the next line checks.
    EXPECT_EQ(LocalAppDataFolder(false), profile.root() + "/Local");
    EXPECT_FALSE(fs::exists(profile.root() + "/Local"));
    // Passing true creates the folder together with its Temp subfolder, and returns an empty
    // optional if it cannot.
    auto local = LocalAppDataFolder(true);
    ASSERT_TRUE(local);
    EXPECT_TRUE(fs::is_directory(*local + "/Temp"));
    struct stat st {};
    ASSERT_EQ(stat(local->c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared against
    // owner-only 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(RoamingAppDataFolder(true), profile.root() + "/Roaming");
}

// The download folder as the desktop names it in user-dirs.dirs, $HOME expanded, else
// ~/Downloads.
TEST(KnownFolders, DownloadFolderFollowsUserDirs) {
    // Each case below rewrites user-dirs.dirs under this profile's config folder.
    testing::ScopedProfile profile;
    const std::string home = profile.folder() + "/home";
    // XDG_CONFIG_HOME is pointed into the profile, so that user-dirs.dirs is looked up there and
    // not in the real account's config.
    testing::ScopedEnvironment config("XDG_CONFIG_HOME", profile.folder() + "/config");
    fs::create_directories(profile.folder() + "/config");
    const std::string dirs = profile.folder() + "/config/user-dirs.dirs";
    struct Case {
        const char* name;
        std::optional<std::string> file;  // user-dirs.dirs, or none
        std::string folder;
    };
    // The cases show which values count. A "#" line and other keys are ignored, a value without a
    // leading slash or $HOME is rejected in favour of ~/Downloads, and "$HOME/Dl" becomes home +
    // "/Dl".
    const Case cases[] = {
        {"no file", std::nullopt, home + "/Downloads"},
        {"below home", "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Dl\"\n",
         home + "/Dl"},
        {"absolute", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/srv/dl\"\n",
         "/srv/dl"},
        {"not set", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", home + "/Downloads"},
        {"relative", "XDG_DOWNLOAD_DIR=\"Dl\"\n", home + "/Downloads"},
    };
    for (const Case& c : cases) {
        // The file is removed first so that the "no file" case and the later ones never see an
        // earlier case's contents.
        fs::remove(dirs);
        // The temporary ofstream is flushed and closed at the end of the statement, so the file is
        // complete before UserDownloadFolder reads it.
        if (c.file) std::ofstream(dirs) << *c.file;
        EXPECT_EQ(UserDownloadFolder(), c.folder) << c.name;
    }
}

TEST(KnownFolders, FolderThatCannotBeCreatedFailsTheQuery) {
    testing::ScopedProfile profile;
    // A regular file occupies the path that is then used as the data home, so no folder can be
    // created below it.
    std::ofstream(profile.folder() + "/blocker") << "a file where a folder should be";
    setenv("XDG_DATA_HOME", (profile.folder() + "/blocker").c_str(), 1);
    EXPECT_FALSE(LocalAppDataFolder(true));
}

TEST(SingleInstance, SecondHolderIsRefusedUntilTheFirstDies) {
    testing::ScopedProfile profile;
    const std::string name = "orvex test mutex";
    // The lambda's result reports whether the child took the lock; the test needs a positive pid
    // before it goes on.
    pid_t holder =
        ChildHolding([&] { return AcquireInstanceLock(name) == InstanceLock::kAcquired; });
    ASSERT_GT(holder, 0);
    // While the child holds the lock, this process is told the lock already exists rather than
    // being refused.
    EXPECT_EQ(AcquireInstanceLock(name), InstanceLock::kAlreadyExists);
    // The example shows how the lock path is formed: spaces become underscores and ".lock" is
    // appended, in the profile root.
    EXPECT_EQ(InstanceLockPath(name), profile.root() + "/orvex_test_mutex.lock");
    {
        // Another runtime folder with the same profile is the same instance: the port block is
        // named after the profile, and a second writer would remove the first one's block.
        const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
        // Only the runtime folder changes here, so the lock path, which lives in the profile root,
        // is unchanged and still held.
        setenv("XDG_RUNTIME_DIR", (profile.folder() + "/other-run").c_str(), 1);
        EXPECT_EQ(AcquireInstanceLock(name), InstanceLock::kAlreadyExists);
        // The old runtime folder is restored so that the later steps and tests use it.
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    // SIGKILL gives the holder no chance to clean up, yet the lock must become free again once the
    // child is gone.
    EndChild(holder, SIGKILL);
    EXPECT_EQ(AcquireInstanceLock(name), InstanceLock::kAcquired);
}

TEST(PortBlock, HoldsThePortLittleEndianThenZeros) {
    testing::ScopedProfile profile;
    // With nothing published in this fresh profile, there is no port to read.
    EXPECT_FALSE(platform::ReadPublishedPort());
    ASSERT_TRUE(platform::PortMapping::Instance().Publish(12345));
    // The raw block read back is expected to be exactly 128 bytes.
    auto bytes = ReadSharedBlock(platform::kPortMappingName, platform::kPortMappingSize);
    ASSERT_TRUE(bytes);
    std::vector<uint8_t> expected(128, 0);
    // 12345 is 0x3039. Little-endian order puts the low byte 0x39 first and 0x30 second, and the
    // remaining 126 bytes stay zero.
    expected[0] = 0x39;
    expected[1] = 0x30;
    EXPECT_EQ(*bytes, expected);
    EXPECT_EQ(platform::ReadPublishedPort(), 12345);
    // Once Release is called the block is gone, so reading gives no port.
    platform::PortMapping::Instance().Release();
    EXPECT_FALSE(platform::ReadPublishedPort());
}

TEST(PortBlock, DisappearsWhenTheWriterIsTerminatedOrKilled) {
    testing::ScopedProfile profile;
    // Both a catchable and an uncatchable signal are tried, and in each case the block must vanish
    // with its writer.
    for (int sig : {SIGTERM, SIGKILL}) {
        pid_t writer = ChildHolding([] { return platform::PortMapping::Instance().Publish(4321); });
        ASSERT_GT(writer, 0);
        EXPECT_EQ(platform::ReadPublishedPort(), 4321);
        EndChild(writer, sig);
        EXPECT_FALSE(platform::ReadPublishedPort()) << "signal " << sig;
    }
}

TEST(PortBlock, SeparateProfilesSeeSeparateBlocks) {
    testing::ScopedProfile first;
    // The name is taken under the first profile before a second, nested profile replaces it, so
    // the two names come from different profiles.
    std::string a = SharedBlockObjectName(platform::kPortMappingName);
    testing::ScopedProfile second;
    EXPECT_NE(a, SharedBlockObjectName(platform::kPortMappingName));
}

TEST(PortBlock, ABlockThatIsNotTheUsersOwnIsNeverRead) {
    struct Case {
        const char* name;
        std::optional<uid_t> owner;
        mode_t mode;
        const char* refusal;
    } cases[] = {
        {"other_account", kOtherAccount, 0644, "belongs to uid 65534, not to this user"},
        {"other_account_private", kOtherAccount, 0600, "belongs to uid 65534, not to this user"},
        {"readable_by_others", std::nullopt, 0644, "has mode 0644"},
        {"writable_by_group", std::nullopt, 0620, "has mode 0620"},
    };
    for (const Case& c : cases) {
        // Cases owned by another account need the ability to switch accounts and are skipped
        // without it; the mode cases run under any account.
        if (c.owner && !testing::CanSwitchAccounts()) continue;  // needs root, as CI runs
        testing::ScopedProfile profile;
        // The squatting child creates the block with the given owner and mode, holding port 4242.
        pid_t squatter = SquatPortBlock(c.owner, c.mode, 4242);
        ASSERT_GT(squatter, 0) << c.name;
        std::string refusal;
        // The read must yield no port, and the refusal text must give both the reason and the
        // block's object name.
        EXPECT_EQ(platform::ReadPublishedPort(&refusal), std::nullopt) << c.name;
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.name << ": " << refusal;
        EXPECT_NE(refusal.find(SharedBlockObjectName(platform::kPortMappingName)),
                  std::string::npos);
        if (c.owner) {
            // The service cannot take the other account's block over, and says whose it is.
            SharedBlockWriter writer(platform::kPortMappingName, platform::kPortMappingSize);
            EXPECT_EQ(writer.Map(), nullptr) << c.name;
            EXPECT_NE(writer.Problem().find(c.refusal), std::string::npos)
                << c.name << ": " << writer.Problem();
        }
        EndChild(squatter, SIGKILL);
        // The block is removed explicitly so that the next case starts without it.
        RemoveSquattedPortBlock();
    }
}

// The real service and quilmark-port against a port block or an instance lock that another
// account made first: the service ends saying why on standard error and in its log, and
// quilmark-port reports no port rather than the squatter's.
TEST(PortBlock, TheServiceRefusesWhatAnotherAccountMadeAndSaysSo) {
    struct Case {
        const char* name;
        // The returned pid is killed after the case; 0 means there is no process to end.
        std::function<pid_t(const std::string& dir)> squat;  // a process to kill afterwards, or 0
        const char* message;
        bool needsRoot;
    } cases[] = {
        {"port_block", [](const std::string&) { return SquatPortBlock(kOtherAccount, 0644, 4242); },
         "the shared-memory block /orvex-", true},
        {"instance_lock",
         [](const std::string&) {
             // This is the lock path the service itself uses, planted as a file that other
             // accounts can read.
             const std::string path =
                 InstanceLockPath("orvex QuilmarkServerGM 248BB755-6BD5-4a01-BDBD-98F1162BB910");
             std::ofstream(path).put('x');
             chmod(path.c_str(), 0644);
             return pid_t{0};
         },
         "has mode 0644, which lets other accounts hold it; refused", false},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !testing::CanSwitchAccounts())
            continue;  // another account needs root, as CI runs
        testing::ServiceOptions options;
        options.program = QUILMARK_PROGRAM;
        options.sourceDir = QUILMARK_SOURCE_DIR;
        testing::ServiceProcess service(options);
        // This process sees the profile the service will see.
        testing::ScopedProfile restores;
        // These settings must come before the squat runs, so that the planted block or lock lands
        // where the service will look.
        setenv("HOME", service.directory().c_str(), 1);
        setenv("XDG_DATA_HOME", (service.directory() + "/data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (service.directory() + "/runtime").c_str(), 1);
        pid_t squatter = c.squat(service.directory());
        ASSERT_GE(squatter, 0) << c.name;

        // The service must not come up, but it is expected to end with exit code 0 within 20
        // seconds.
        EXPECT_FALSE(service.Start()) << c.name;
        EXPECT_EQ(service.WaitExit(std::chrono::seconds(20)), 0) << c.name;
        EXPECT_NE(service.StandardError().find(c.message), std::string::npos)
            << c.name << ": " << service.StandardError();
        EXPECT_NE(service.LogText().find(c.message), std::string::npos) << c.name;
        // quilmark-port must exit with 1, print nothing on standard output, and explain on
        // standard error that the service is not running.
        ProgramResult port = RunProgram({std::string(QUILMARK_BINARY_DIR) + "/quilmark-port"});
        EXPECT_EQ(port.exitCode, 1) << c.name;
        EXPECT_EQ(port.out, "") << c.name;
        EXPECT_NE(port.err.find("not running"), std::string::npos) << c.name << ": " << port.err;
        if (squatter > 0) {
            // With a squatting block present, the port tool also names the account that owns the
            // block.
            EXPECT_NE(port.err.find("belongs to uid 65534"), std::string::npos) << port.err;
            EndChild(squatter, SIGKILL);
            RemoveSquattedPortBlock();
        }
    }
}

TEST(SingleInstance, ALockFileThatIsNotTheUsersOwnIsRefused) {
    const std::string name = "orvex test mutex";
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        const char* problem;
        bool needsRoot;
    } cases[] = {
        {"other_account",
         [](const std::string& path) {
             std::ofstream(path).put('x');
             chmod(path.c_str(), 0600);
             // An ASSERT inside this void lambda ends only the lambda, so the case still goes on
             // to the acquire attempt.
             ASSERT_EQ(chown(path.c_str(), kOtherAccount, kOtherAccount), 0);
         },
         "belongs to uid 65534, not to this user", true},
        {"readable_by_others",
         [](const std::string& path) {
             std::ofstream(path).put('x');
             chmod(path.c_str(), 0644);
         },
         "has mode 0644, which lets other accounts hold it", false},
        {"symbolic_link",
         [](const std::string& path) {
             ASSERT_EQ(symlink((path + ".elsewhere").c_str(), path.c_str()), 0);
         },
         "is a symbolic link", false},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !testing::CanSwitchAccounts()) continue;
        testing::ScopedProfile profile;
        const std::string path = InstanceLockPath(name);
        c.plant(path);
        std::string problem;
        EXPECT_EQ(AcquireInstanceLock(name, &problem), InstanceLock::kRefused) << c.name;
        // The problem text starts by naming the lock's full path, followed by the specific reason.
        EXPECT_NE(problem.find("the instance lock " + path + " "), std::string::npos)
            << c.name << ": " << problem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        EXPECT_FALSE(fs::exists(path + ".elsewhere")) << c.name;
    }
}

TEST(CodePage, ConvertsThroughTheConfiguredCharset) {
    // The variable selects the charset of the ANSI conversions; the wide conversions use UTF-16
    // whatever it says.
    setenv("QUILMARK_ANSI_CHARSET", "GBK", 1);
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 CN";  // "中文 CN"
    Converted<std::string> ansi = Utf8ToAnsi(utf8);
    ASSERT_TRUE(ansi.ok());
    // Each of the two Han characters becomes two bytes, while " CN" passes through unchanged.
    EXPECT_EQ(*ansi, "\xD6\xD0\xCE\xC4 CN");
    Converted<std::string> back = AnsiToUtf8(*ansi);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, utf8);
    Converted<std::u16string> wide = Utf8ToWide(utf8);
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(*wide, u"\u4E2D\u6587 CN");
    Converted<std::string> narrow = WideToUtf8(*wide);
    ASSERT_TRUE(narrow.ok());
    EXPECT_EQ(*narrow, utf8);
    // The variable is unset so that later tests see the default charset.
    unsetenv("QUILMARK_ANSI_CHARSET");
}

TEST(CodePage, InvalidInputAndUnknownCharsetsFailAndSayWhich) {
    // The bytes 0xFF and 0xFE never occur in valid UTF-8.
    Converted<std::string> broken = Utf8ToAnsi("\xFF\xFE broken");
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.code(), ConversionError::kNotConvertible);
    // A lone high surrogate with no low surrogate after it has no code point.
    Converted<std::string> surrogate = WideToUtf8(std::u16string(1, char16_t(0xD800)));
    ASSERT_FALSE(surrogate.ok());
    EXPECT_EQ(surrogate.code(), ConversionError::kNotConvertible);
    // 0xC3 starts a two-byte sequence, but the input ends after it.
    Converted<std::u16string> cut = Utf8ToWide("\xC3");  // cut sequence
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.code(), ConversionError::kNotConvertible);
    setenv("QUILMARK_ANSI_CHARSET", "NO-SUCH-CHARSET", 1);
    Converted<std::string> unknown = Utf8ToAnsi("text");
    // The variable is unset before the assertions, so a failing ASSERT cannot leave it set for
    // later tests.
    unsetenv("QUILMARK_ANSI_CHARSET");
    ASSERT_FALSE(unknown.ok());
    // An unknown charset is reported with its own code, distinct from input that cannot be
    // converted.
    EXPECT_EQ(unknown.code(), ConversionError::kUnknownCharset);
}

TEST(DynamicLibrary, LoadsResolvesAndReportsFailures) {
    DynamicLibrary zlib;
    // On failure, the loader's message from LastError is shown.
    ASSERT_TRUE(zlib.Load("libz.so.1")) << zlib.LastError();
    using VersionFn = const char* (*)();
    auto version = zlib.Function<VersionFn>("zlibVersion");
    ASSERT_NE(version, nullptr);
    // zlibVersion returns a version string, whose first character is expected to be '1'.
    EXPECT_EQ(version()[0], '1');
    // An absent symbol gives nullptr, and the library stays loaded for use.
    EXPECT_EQ(zlib.Symbol("NoSuchSymbol"), nullptr);

    DynamicLibrary missing;
    EXPECT_FALSE(missing.Load("/nonexistent/libnothing.so"));
    EXPECT_FALSE(missing.LastError().empty());
    // After a failed load, symbol lookups return nullptr.
    EXPECT_EQ(missing.Symbol("zlibVersion"), nullptr);
    // The expected name shows ".so" appended without adding a "lib" prefix.
    EXPECT_EQ(LibraryFileName("Merovant"), "Merovant.so");
}

}  // namespace
}  // namespace quilmark::platform
