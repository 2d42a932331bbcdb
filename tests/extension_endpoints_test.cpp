// The extension endpoints of the real program, driven by curl, with the sample extension library
// listed in the library list beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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
        listFile_ = (dir / "OrvexQuilmarkLibraries.ini").string();
        cacheDir_ = dir / "data/orvex-quilmark/Roaming/cache";
        fs::create_directories(cacheDir_);
        fs::create_directories(dir / "elsewhere");
        // The same library in the cache folder (listed, but never loaded from there) and in a
        // folder the list does not name.
        fs::copy_file(kSample, cacheDir_ / "libplanted.so");
        fs::copy_file(kSample, dir / "elsewhere/libunlisted.so");
        std::ofstream(listFile_) << "[skf]\n"
                                 << kSample << "\n"
                                 << "[extension]\n"
                                 << kSample << "\n"
                                 << (cacheDir_ / "libplanted.so").string() << "\n";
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

}  // namespace
}  // namespace quilmark
