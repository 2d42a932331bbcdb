// The extension endpoints of the real program, driven by curl, with the sample extension library
// listed in the library list beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "service/platform/library_allow_list.h"
#include "testing/service_process.h"

namespace quilmark {
namespace {

namespace fs = std::filesystem;
using testing::ServiceProcess;

using Params = std::vector<std::pair<std::string, std::string>>;

class ExtensionEndpoints : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ServiceOptions options;
        options.program = QUILMARK_PROGRAM;
        options.sourceDir = QUILMARK_SOURCE_DIR;
        service_ = std::make_unique<ServiceProcess>(options);
        const fs::path dir = service_->directory();
        cacheDir_ = dir / "data/orvex-quilmark/Roaming/cache";
        fs::create_directories(cacheDir_);
        fs::create_directories(dir / "elsewhere");
        // The same library in the cache folder (listed, but never loaded from there) and in a
        // folder the list does not name.
        fs::copy_file(kSample, cacheDir_ / "libplanted.so");
        fs::copy_file(kSample, dir / "elsewhere/libunlisted.so");
        // Listed, but every account may rewrite it.
        fs::copy_file(kSample, dir / "elsewhere/libwritable.so");
        fs::permissions(dir / "elsewhere/libwritable.so", fs::perms::all);
        std::ofstream(service_->LibraryList())
            << "[skf]\n"
            << kSample << "\n"
            << "[extension]\n"
            << kSample << "\n"
            << (cacheDir_ / "libplanted.so").string() << "\n"
            << (dir / "elsewhere/libwritable.so").string() << "\n";
        listFile_ = service_->LibraryList();
        ASSERT_TRUE(service_->Start()) << service_->LogText();
    }

    // POSTs the pairs form-encoded, then `raw` as it stands, and returns the body.
    std::string Post(const std::string& path, const Params& params, const std::string& raw = "") {
        std::vector<std::string> args = {"-H", "Expect:"};
        for (const auto& [name, value] : params) {
            args.push_back("--data-urlencode");
            args.push_back(name + "=" + value);
        }
        args.push_back("-d");
        args.push_back(raw);
        args.push_back(service_->Url(path));
        return service_->Curl(args).out;
    }

    static constexpr const char* kSample = QUILMARK_EXTENSION_SAMPLE;
    std::unique_ptr<ServiceProcess> service_;
    std::string listFile_;
    fs::path cacheDir_;
};

constexpr const char* kLoad = "/QMLoadExtendDLL";
constexpr const char* kFree = "/QMFreeExtendDLL";
constexpr const char* kStdZero = "/QMStdCallDLLFuncParameterZero";
constexpr const char* kStdOut = "/QMStdCallDLLFuncParameterOutCPtrOne";
constexpr const char* kZero = "/QMCallDLLFuncParameterZero";
constexpr const char* kOut = "/QMCallDLLFuncParameterOutCPtrOne";

struct Step {
    const char* name;
    const char* path;
    Params params;
    std::string body;
    std::string raw = "";  // appended to the form as it stands
};

std::string Reply(const std::string& errorCode) {
    return R"([{"errorCode":")" + errorCode + R"("}])";
}
std::string DataReply(const std::string& data, const std::string& errorCode) {
    return R"([{"Data":")" + data + R"(","errorCode":")" + errorCode + R"("}])";
}

// The library's life and both call forms, in the order a page would meet them: each step
// depends on what the ones before it loaded or freed.
TEST_F(ExtensionEndpoints, LoadCallAndFreeInOrder) {
    const std::string sample = kSample;
    const Step steps[] = {
        {"free_without_library", kFree, {}, Reply("0")},
        {"call_without_library", kZero, {{"dllFuncName", "ReturnSeven"}}, Reply("-20001")},
        {"out_call_without_library",
         kOut,
         {{"dllFuncName", "WriteAbc"}, {"OutCharLen", "16"}},
         DataReply("", "-20001")},
        {"load", kLoad, {{"dllPathName", sample}}, Reply("0")},
        {"load_empty_keeps_library", kLoad, {{"dllPathName", ""}}, Reply("-20001")},
        {"stdcall_zero_returns_seven", kStdZero, {{"dllFuncName", "ReturnSeven"}}, Reply("7")},
        {"cdecl_zero_returns_seven", kZero, {{"dllFuncName", "ReturnSeven"}}, Reply("7")},
        {"zero_without_name", kZero, {}, Reply("-20001")},
        {"zero_unknown_name", kZero, {{"dllFuncName", "NoSuchFunction"}}, Reply("-20216")},
        {"zero_name_with_zero_octet", kZero, {}, Reply("-20216"), "dllFuncName=ReturnSeven%00x"},
        {"stdcall_out_writes_abc",
         kStdOut,
         {{"dllFuncName", "WriteAbc"}, {"OutCharLen", "16"}},
         DataReply("abc", "0")},
        {"cdecl_out_writes_abc",
         kOut,
         {{"dllFuncName", "WriteAbc"}, {"OutCharLen", "16"}},
         DataReply("abc", "0")},
        {"out_function_result_passes_through",
         kOut,
         {{"dllFuncName", "WriteAbc"}, {"OutCharLen", "2"}},
         DataReply("", "-1")},
        {"out_fills_every_octet",
         kOut,
         {{"dllFuncName", "FillWithoutZero"}, {"OutCharLen", "5"}},
         DataReply("ZZZZZ", "0")},
        {"out_fills_one_octet",
         kStdOut,
         {{"dllFuncName", "FillWithoutZero"}, {"OutCharLen", "1"}},
         DataReply("Z", "0")},
        {"out_length_zero",
         kOut,
         {{"dllFuncName", "WriteAbc"}, {"OutCharLen", "0"}},
         DataReply("", "-20001")},
        {"out_length_not_a_number",
         kOut,
         {{"dllFuncName", "WriteAbc"}, {"OutCharLen", "abc"}},
         DataReply("", "-20001")},
        {"out_length_missing", kOut, {{"dllFuncName", "WriteAbc"}}, DataReply("", "-20001")},
        {"out_length_negative",
         kOut,
         {{"dllFuncName", "WriteAbc"}, {"OutCharLen", "-16"}},
         DataReply("", "-20001")},
        {"out_length_at_bound",
         kOut,
         {{"dllFuncName", "WriteAbc"}, {"OutCharLen", "16777216"}},
         DataReply("abc", "0")},
        {"out_length_above_bound",
         kOut,
         {{"dllFuncName", "WriteAbc"}, {"OutCharLen", "16777217"}},
         DataReply("", "-20001")},
        {"out_length_beyond_any_memory",
         kStdOut,
         {{"dllFuncName", "WriteAbc"}, {"OutCharLen", "99999999999999999999999"}},
         DataReply("", "-20001")},
        {"out_without_name", kOut, {{"OutCharLen", "16"}}, DataReply("", "-20001")},
        {"out_unknown_name",
         kOut,
         {{"dllFuncName", "NoSuchFunction"}, {"OutCharLen", "16"}},
         DataReply("", "-20216")},
        // The library's text cannot end the JSON string it is put in.
        {"out_text_is_json_escaped",
         kOut,
         {{"dllFuncName", "WriteReplyBreaker"}, {"OutCharLen", "64"}},
         DataReply(R"(x\"}]);alert(1);//\\\u000A)", "0")},
        {"still_serving_after_refusals", kZero, {{"dllFuncName", "ReturnSeven"}}, Reply("7")},
        {"free", kFree, {}, Reply("0")},
        {"call_after_free", kZero, {{"dllFuncName", "ReturnSeven"}}, Reply("-20001")},
        {"load_again", kLoad, {{"dllPathName", sample}}, Reply("0")},
        {"load_missing_path", kLoad, {{"dllPathName", "/no/such/libext.so"}}, Reply("-20215")},
        {"call_after_failed_load", kZero, {{"dllFuncName", "ReturnSeven"}}, Reply("-20001")},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(Post(step.path, step.params, step.raw), step.body) << step.name;
    }
}

// Only libraries listed in [extension] load, never one from the cache folder even when listed;
// each refusal leaves no library loaded and its log line says why.
TEST_F(ExtensionEndpoints, UnlistedLibrariesAreRefused) {
    const fs::path dir = service_->directory();
    struct Refusal {
        const char* name;
        std::string path;
        std::string logged;  // part of the log line of the refusal
    };
    const Refusal refusals[] = {
        {"unlisted_copy", (dir / "elsewhere/libunlisted.so").string(),
         "is not listed in [extension] of " + listFile_},
        {"listed_in_cache", (cacheDir_ / "libplanted.so").string(), "lies in "},
        {"unlisted_system_library", "libm.so.6", "is not listed in [extension] of " + listFile_},
        {"listed_but_others_may_write", (dir / "elsewhere/libwritable.so").string(),
         "refused: " + (dir / "elsewhere/libwritable.so").string() +
             " (owner uid 0, mode 0777) may be written by others"},
    };
    for (const Refusal& refusal : refusals) {
        ASSERT_EQ(Post(kLoad, {{"dllPathName", kSample}}), Reply("0")) << refusal.name;
        EXPECT_EQ(Post(kLoad, {{"dllPathName", refusal.path}}), Reply("-20215")) << refusal.name;
        EXPECT_EQ(Post(kZero, {{"dllFuncName", "ReturnSeven"}}), Reply("-20001")) << refusal.name;
        EXPECT_NE(service_->LogText().find("-20215 library " + refusal.path + " " + refusal.logged),
                  std::string::npos)
            << refusal.name << "\n"
            << service_->LogText();
    }
}

// The loaded library's own functions only: a name that the loader finds in a library it
// depends on (the C library's getpid, getwd into a one-octet buffer, pause, abort) is not one
// of them, is never called, and the service goes on.
TEST_F(ExtensionEndpoints, CallsReachOnlyTheLibrarysOwnFunctions) {
    ASSERT_EQ(Post(kLoad, {{"dllPathName", kSample}}), Reply("0"));
    const Step refused[] = {
        {"getpid", kZero, {{"dllFuncName", "getpid"}}, Reply("-20216")},
        {"pause", kStdZero, {{"dllFuncName", "pause"}}, Reply("-20216")},
        {"abort", kZero, {{"dllFuncName", "abort"}}, Reply("-20216")},
        {"getwd", kOut, {{"dllFuncName", "getwd"}, {"OutCharLen", "1"}}, DataReply("", "-20216")},
        {"malloc",
         kStdOut,
         {{"dllFuncName", "malloc"}, {"OutCharLen", "8"}},
         DataReply("", "-20216")},
    };
    for (const Step& step : refused) {
        EXPECT_EQ(Post(step.path, step.params), step.body) << step.name;
        EXPECT_NE(service_->LogText().find(std::string("has no function ") + step.name +
                                           ": the symbol is defined by "),
                  std::string::npos)
            << step.name << "\n"
            << service_->LogText();
    }
    EXPECT_EQ(Post(kZero, {{"dllFuncName", "ReturnSeven"}}), Reply("7"));
}

// A script-tag call runs the reply as script: the library's text stays inside its string.
TEST_F(ExtensionEndpoints, LibraryTextStaysInsideTheScriptOfACallback) {
    ASSERT_EQ(Post(kLoad, {{"dllPathName", kSample}}), Reply("0"));
    EXPECT_EQ(
        service_
            ->Curl({service_->Url(std::string(kOut) +
                                  "?dllFuncName=WriteReplyBreaker&OutCharLen=64&callback=cb")})
            .out,
        "cb(" + DataReply(R"(x\"}]);alert(1);//\\\u000A)", "0") + ")");
}

// Without a list named at its start the service goes by root's installed list only: a list
// planted beside the program counts for nothing.
TEST(ExtensionLibraryList, PlantedListBesideTheProgramIsNotRead) {
    if (fs::exists(platform::kInstalledLibraryList)) GTEST_SKIP() << "an installed list exists";
    testing::ServiceOptions options;
    options.program = QUILMARK_PROGRAM;
    options.sourceDir = QUILMARK_SOURCE_DIR;
    options.namesLibraryList = false;
    ServiceProcess service(options);
    ASSERT_TRUE(service.Start()) << service.LogText();
    std::ofstream(service.LibraryList()) << "[extension]\n" << QUILMARK_EXTENSION_SAMPLE << "\n";
    const std::string reply =
        service
            .Curl({"--data-urlencode", std::string("dllPathName=") + QUILMARK_EXTENSION_SAMPLE,
                   service.Url(kLoad)})
            .out;
    EXPECT_EQ(reply, Reply("-20215"));
    EXPECT_NE(service.LogText().find(std::string("refused: no library list at ") +
                                     platform::kInstalledLibraryList),
              std::string::npos)
        << service.LogText();
    EXPECT_NE(service.LogText().find(std::string("No library may be loaded: no library list at ") +
                                     platform::kInstalledLibraryList),
              std::string::npos);
}

}  // namespace
}  // namespace quilmark
