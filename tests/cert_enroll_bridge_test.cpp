// The enrolment bridge against the reference library: where the library is found, what a
// bridge tells it when built and destroyed, how each result kind reads the library's answers
// and failures, and that no answer of a library, however odd, is read past what it holds.

#include "service/enroll/cert_enroll_bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "service/common/log_sink.h"
#include "service/platform/known_folders.h"
#include "testing/scoped_profile.h"
#include "tests/enroll_test_support.h"

namespace quilmark {

using enroll::CCertEnrollRSACSP;
using enroll::CCertEnrollSM2CSPCFCA;
using enroll::CCertEnrollSM2SKF;
using enroll::EnrollList;
using enroll::SetEnrollProgramDirectory;

namespace {

using enrolltest::ReferenceLibrary;
using enrolltest::ScopedEnv;
using enrolltest::TraceLines;

// One call of the log sink, stored as CaptureLog received it.
struct LoggedLine {
    std::string source, message;
    int64_t number;
};
// A function-local static holds every captured line across tests; SetUp clears it, so each test
// counts only its own lines.
std::vector<LoggedLine>& Logged() {
    static std::vector<LoggedLine> lines;
    return lines;
}
// The views are copied into strings because they need not outlive the call.
void CaptureLog(std::string_view source, std::string_view message, int64_t number) {
    Logged().push_back({std::string(source), std::string(message), number});
}

class EnrollBridgeTest : public ::testing::Test {
  protected:
    // The vector is cleared before the sink is installed, so no line from an earlier test is
    // counted.
    void SetUp() override {
        Logged().clear();
        SetLogSink(CaptureLog);
    }
    // Unhooks CaptureLog, so later tests in the binary do not write into Logged().
    void TearDown() override { SetLogSink(nullptr); }
    // The path is set as MEROVANT_TRACE so that TraceLines can read back, in order, the calls the
    // reference library received.
    std::string TracePath() const { return profile_.folder() + "/trace"; }

    quilmark::testing::ScopedProfile profile_;
};

// ---- Building and destroying a bridge ----

TEST_F(EnrollBridgeTest, TellsTheLibraryTheErrorWindowFlagAndReleasesItsHandle) {
    ScopedEnv trace("MEROVANT_TRACE", TracePath());
    {
        // The true flag reaches the library as -1, and the false flag below as 0, as the expected
        // trace shows.
        CCertEnrollRSACSP shown(ReferenceLibrary(), true);
        EXPECT_NE(shown.libraryHandle(), 0);
    }
    { CCertEnrollRSACSP hidden(ReferenceLibrary(), false); }
    // Each bridge's life is traced as getLibraryHandle, isShowErrorWindow, then
    // releaseLibraryHandle. The first bridge is released before the second is built, because each
    // is destroyed at the end of its own braces.
    EXPECT_EQ(TraceLines(TracePath()),
              (std::vector<std::string>{"getLibraryHandle", "isShowErrorWindow\t-1",
                                        "releaseLibraryHandle\t19794", "getLibraryHandle",
                                        "isShowErrorWindow\t0", "releaseLibraryHandle\t19794"}));
}

TEST_F(EnrollBridgeTest, LibraryGivingNoHandleIsNeverCalledAgain) {
    ScopedEnv trace("MEROVANT_TRACE", TracePath());
    // MEROVANT_HANDLE makes the reference library give the handle 0 that is checked below.
    ScopedEnv handle("MEROVANT_HANDLE", "0");
    {
        CCertEnrollRSACSP bridge(ReferenceLibrary(), true);
        EXPECT_TRUE(bridge.libraryLoaded());
        EXPECT_EQ(bridge.libraryHandle(), 0);
        // With a 0 handle each result kind falls back: empty text, a count of -1, a failed list.
        EXPECT_EQ(bridge.get_Version(), "");
        EXPECT_EQ(bridge.rsa_csp_getCountOfCert(), -1);
        EXPECT_FALSE(bridge.rsa_csp_listProvider().ok());
    }
    // The trace holds only getLibraryHandle: neither the flag call nor the release follows a 0
    // handle, not even when the bridge is destroyed.
    EXPECT_EQ(TraceLines(TracePath()), std::vector<std::string>{"getLibraryHandle"});
}

// ---- Every result kind's failure value when the library cannot be called ----

struct FallbackCase {
    const char* name;
    // Calls one function of one result kind and reports whether that kind's failure value came
    // back; all three bridges are passed so each case can pick the one that has its function.
    std::function<bool(CCertEnrollRSACSP&, CCertEnrollSM2CSPCFCA&, CCertEnrollSM2SKF&)> fellBack;
};
// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const FallbackCase& c, std::ostream* out) {
    *out << c.name;
}

// One case per result kind. The failure values are: empty text, -1 for counts, -2 for a time
// comparison, a failed empty list, and false for Done, Import and YesNo.
const FallbackCase kFallbacks[] = {
    {"Text", [](auto& rsa, auto&, auto&) { return rsa.get_Version().empty(); }},
    {"StatusText", [](auto& rsa, auto&, auto&) { return rsa.rsa_csp_genContainer().empty(); }},
    {"Count", [](auto& rsa, auto&, auto&) { return rsa.rsa_csp_getCountOfCert() == -1; }},
    {"DnCount",
     [](auto& rsa, auto&, auto&) { return rsa.getDistinctNameKeyValuePairNumber("CN=a") == -1; }},
    {"CompareTime", [](auto& rsa, auto&, auto&) { return rsa.compareCertTime("", "") == -2; }},
    {"List",
     [](auto& rsa, auto&, auto&) {
         auto list = rsa.rsa_csp_listProvider();
         return !list.ok() && list.empty();
     }},
    {"CfcaList",
     [](auto&, auto& cfca, auto&) {
         auto list = cfca.sm_csp_cfca_getCertInfo(0);
         return !list.ok() && list.empty();
     }},
    {"Done", [](auto& rsa, auto&, auto&) { return !rsa.rsa_csp_createContainer("c"); }},
    {"Import", [](auto& rsa, auto&, auto&) { return !rsa.rsa_csp_importSignX509Cert("", "x"); }},
    {"YesNo", [](auto&, auto&, auto& skf) { return !skf.sm_skf_VerifyPin("1234"); }},
    {"ErrorText", [](auto& rsa, auto&, auto&) { return rsa.getEnrollError().empty(); }},
};

class EnrollBridgeFallbackTest : public EnrollBridgeTest,
                                 public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(EnrollBridgeFallbackTest, MissingLibraryGivesTheFailureValue) {
    // The path points into this test's profile folder, where the test puts no library.
    std::string missing = profile_.folder() + "/x86/Merovant.so";
    CCertEnrollRSACSP rsa(missing, true);
    CCertEnrollSM2CSPCFCA cfca(missing, true);
    CCertEnrollSM2SKF skf(missing, true);
    EXPECT_FALSE(rsa.libraryLoaded());
    EXPECT_TRUE(GetParam().fellBack(rsa, cfca, skf));
    // Each bridge says once why it has no library: the path and the loader's reason.
    ASSERT_EQ(Logged().size(), 3u);
    for (const LoggedLine& line : Logged()) {
        // rfind with position 0 returns 0 only if the message starts with the prefix; the loader's
        // reason follows the prefix.
        EXPECT_EQ(line.message.rfind("the enrolment library " + missing + " cannot be loaded: ", 0),
                  0u)
            << line.message;
        EXPECT_NE(line.message.find("No such file or directory"), std::string::npos)
            << line.message;
    }
}

TEST_P(EnrollBridgeFallbackTest, MissingFunctionGivesTheFailureValue) {
    // A library that gives a handle but has none of the other functions.
    std::string handleOnly = enrolltest::BuildDirectory() + "x86/HandleOnly.so";
    CCertEnrollRSACSP rsa(handleOnly, true);
    CCertEnrollSM2CSPCFCA cfca(handleOnly, true);
    CCertEnrollSM2SKF skf(handleOnly, true);
    // A nonzero handle, unlike the 0 case above, lets calls go on to look up each function by
    // name.
    ASSERT_EQ(rsa.libraryHandle(), 7);
    EXPECT_TRUE(GetParam().fellBack(rsa, cfca, skf));
    // Every function the library lacks is named in the log when it is called.
    ASSERT_FALSE(Logged().empty());
    for (const LoggedLine& line : Logged()) {
        // Every line logged in this test must be a missing-function line, so failing to load is
        // not logged here.
        EXPECT_EQ(line.message.rfind("the enrolment library has no function ", 0), 0u)
            << line.message;
    }
}

// The name generator gives each instance its case name as a suffix, e.g.
// Kinds/EnrollBridgeFallbackTest.MissingLibraryGivesTheFailureValue/Count.
INSTANTIATE_TEST_SUITE_P(Kinds, EnrollBridgeFallbackTest, ::testing::ValuesIn(kFallbacks),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Result kinds over a working library ----

TEST_F(EnrollBridgeTest, TextCountAndListReadTheLibrarysAnswers) {
    CCertEnrollRSACSP bridge(ReferenceLibrary(), false);
    EXPECT_NE(bridge.get_Version(), "");
    EXPECT_EQ(bridge.get_rsaCertStore(), "MY");
    // ',' and ';' both separate pairs here, giving three key-value pairs.
    EXPECT_EQ(bridge.getDistinctNameKeyValuePairNumber("CN=Zhang San, O=Orvex; C=CN"), 3);

    // Index 1 is the second pair, and it comes back as a two-entry list of key and value.
    EnrollList pair = bridge.getDistinctNameKeyValuePair("CN=Zhang San, O=Orvex; C=CN", 1);
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(pair.entries(), (std::vector<std::string>{"O", "Orvex"}));
    EXPECT_EQ(pair.At(2), "");  // reading past the end gives the empty text

    // The library reads several time forms; the expected results show -1 when the first time is
    // earlier and 0 when the two are equal, e.g. the two-digit year 25 read as 2025.
    EXPECT_EQ(bridge.compareCertTime("2024-01-01 00:00:00", "20250101000000Z"), -1);
    EXPECT_EQ(bridge.compareCertTime("2025-01-01 00:00:00GMT", "250101000000Z"), 0);
    // A time the library cannot read: it writes no number.
    EXPECT_EQ(bridge.compareCertTime("yesterday", "2025-01-01 00:00:00"), -2);
    // The time the library could not read left an error text behind.
    EXPECT_NE(bridge.getEnrollError(), "");

    EnrollList providers = bridge.rsa_csp_listProvider();
    ASSERT_TRUE(providers.ok());
    // A fixed provider name sits at index 1, in a list of five.
    EXPECT_EQ(providers.At(1), "Microsoft Enhanced Cryptographic Provider v1.0");
    EXPECT_EQ(providers.size(), 5u);
}

TEST_F(EnrollBridgeTest, FailedListIsEmptyAndItsErrorTextStays) {
    CCertEnrollRSACSP bridge(ReferenceLibrary(), false);
    // Index 5 is past the single pair that CN=a has.
    EnrollList pair = bridge.getDistinctNameKeyValuePair("CN=a", 5);
    EXPECT_FALSE(pair.ok());
    EXPECT_TRUE(pair.empty());
    std::string error = bridge.getEnrollError();
    EXPECT_EQ(error, "no pair at index 5");
    // Reading the error text does not clear it.
    EXPECT_EQ(bridge.getEnrollError(), error);
    // The next call of another function starts afresh.
    EXPECT_TRUE(bridge.getDistinctNameKeyValuePair("CN=a", 0).ok());
    EXPECT_EQ(bridge.getEnrollError(), "");
}

TEST_F(EnrollBridgeTest, CfcaCertificateListFailsOnlyByItsOwnMark) {
    CCertEnrollSM2CSPCFCA cfca(ReferenceLibrary(), false);
    // The library marks this list's failure with VT_NULL.
    EXPECT_FALSE(cfca.sm_csp_cfca_getCertInfo(0).ok());
    EXPECT_NE(cfca.getEnrollError(), "");
    // For every other list VT_NULL is no failure mark: an empty list, read without harm.
    ScopedEnv odd("MEROVANT_ODD_LIST", "getDistinctNameKeyValuePair:null");
    EnrollList info = cfca.getDistinctNameKeyValuePair("CN=a", 0);
    EXPECT_TRUE(info.ok());
    EXPECT_TRUE(info.empty());
}

TEST_F(EnrollBridgeTest, DoneIsTrueWhateverTheLibraryDid) {
    CCertEnrollRSACSP bridge(ReferenceLibrary(), false);
    // Done results only report that the call was made. A second create of the same container still
    // returns true, and only the error text shows that it failed.
    EXPECT_TRUE(bridge.rsa_csp_createContainer("bridge-test"));
    EXPECT_EQ(bridge.getEnrollError(), "");
    EXPECT_TRUE(bridge.rsa_csp_createContainer("bridge-test"));
    EXPECT_NE(bridge.getEnrollError(), "");
    // Removes the container made by the first call.
    EXPECT_TRUE(bridge.rsa_csp_deleteContainer("bridge-test"));
}

TEST_F(EnrollBridgeTest, RejectedImportIsLoggedOnce) {
    CCertEnrollRSACSP bridge(ReferenceLibrary(), false);
    // Import results follow the library's outcome; this rejected text is logged exactly once.
    EXPECT_FALSE(bridge.rsa_csp_importSignX509Cert("", "not a certificate"));
    ASSERT_EQ(Logged().size(), 1u);
    // The line carries a fixed source name, the library's own error text and the number 0.
    EXPECT_EQ(Logged()[0].source, "OrvexQuilmarkCNG");
    EXPECT_EQ(Logged()[0].message, bridge.getEnrollError());
    EXPECT_EQ(Logged()[0].number, 0);
}

TEST_F(EnrollBridgeTest, SmFunctionsAnswerWithTheirFailureValues) {
    // Each function fails as the library asks (the SKF functions work, over whatever keys the
    // machine has, so a failure is asked for).
    CCertEnrollSM2SKF skf(ReferenceLibrary(), false);
    {
        ScopedEnv fail("MEROVANT_FAIL", "sm_skf_getCountOfCert");
        EXPECT_EQ(skf.sm_skf_getCountOfCert(), 0);  // called, but no number written
    }
    {
        ScopedEnv fail("MEROVANT_FAIL", "sm_skf_listProvider");
        // MEROVANT_FAIL names the function that the library should fail.
        EXPECT_FALSE(skf.sm_skf_listProvider().ok());
    }
    {
        ScopedEnv fail("MEROVANT_FAIL", "sm_skf_VerifyPin");
        EXPECT_FALSE(skf.sm_skf_VerifyPin("123456"));
    }
    {
        ScopedEnv fail(
            "MEROVANT_FAIL",
            "sm_skf_readData:sm_skf_readData is not supported by this enrolment library");
        EXPECT_EQ(skf.sm_skf_readData(), "");
        EXPECT_EQ(skf.getEnrollError(),
                  "sm_skf_readData is not supported by this enrolment library");
    }
    {
        ScopedEnv fail("MEROVANT_FAIL", "sm_skf_createContainer");
        EXPECT_TRUE(skf.sm_skf_createContainer("c"));  // done: the call was made
    }
    // With no failure asked, the empty import is still rejected, and it is the only call in this
    // test that writes to the log.
    EXPECT_FALSE(skf.sm_skf_importSignX509Cert("", ""));
    EXPECT_EQ(Logged().size(), 1u);
}

// ---- Failures asked of the library ----

TEST_F(EnrollBridgeTest, InjectedFailureGivesEachKindsFailureValueAndTheText) {
    CCertEnrollRSACSP bridge(ReferenceLibrary(), false);
    {
        // The name before the colon picks the function, and the text after it becomes the reported
        // error.
        ScopedEnv fail("MEROVANT_FAIL", "rsa_csp_listProvider:provider list refused");
        EXPECT_FALSE(bridge.rsa_csp_listProvider().ok());
        EXPECT_EQ(bridge.getEnrollError(), "provider list refused");
        EXPECT_EQ(bridge.getEnrollError(), "provider list refused");
    }
    {
        // get_Version fills its text but returns a failure: the text is not used.
        ScopedEnv fail("MEROVANT_FAIL", "get_Version");
        EXPECT_EQ(bridge.get_Version(), "");
        EXPECT_EQ(bridge.getEnrollError(), "get_Version failed on request");
    }
    {
        ScopedEnv fail("MEROVANT_FAIL", "getDistinctNameKeyValuePairNumber");
        // Here the number result is 0, because the call was made but wrote no number; -1 means
        // that no call could be made at all.
        EXPECT_EQ(bridge.getDistinctNameKeyValuePairNumber("CN=a"), 0);
    }
    {
        ScopedEnv fail("MEROVANT_FAIL", "rsa_csp_verifySignData");
        EXPECT_FALSE(bridge.rsa_csp_verifySignData("", "", "", ""));
    }
    // Once the scopes end, MEROVANT_FAIL is unset and the same list works again.
    EXPECT_TRUE(bridge.rsa_csp_listProvider().ok());
}

// ---- Lists that are not what they should be ----

struct OddListCase {
    // form names the odd shape that the library gives getDistinctNameKeyValuePair's list; entries
    // is how many entries the bridge should keep from it.
    const char* form;
    size_t entries;
};
void PrintTo(const OddListCase& c, std::ostream* out) {
    *out << c.form;
}

class EnrollBridgeOddListTest : public EnrollBridgeTest,
                                public ::testing::WithParamInterface<OddListCase> {};

TEST_P(EnrollBridgeOddListTest, ReadOnlyAsFarAsTheirTypesAllow) {
    ScopedEnv odd("MEROVANT_ODD_LIST",
                  std::string("getDistinctNameKeyValuePair:") + GetParam().form);
    CCertEnrollRSACSP bridge(ReferenceLibrary(), false);
    EnrollList list = bridge.getDistinctNameKeyValuePair("CN=a, O=b", 0);
    EXPECT_TRUE(list.ok());
    EXPECT_EQ(list.size(), GetParam().entries);
    // Entries that are not text come out as empty strings, never as converted numbers.
    for (const auto& entry : list.entries()) EXPECT_EQ(entry, "");
}

// Only the numbers form yields entries, two of them; text, null, matrix and ints each give an
// empty list that still counts as ok.
INSTANTIATE_TEST_SUITE_P(Forms, EnrollBridgeOddListTest,
                         ::testing::Values(OddListCase{"text", 0}, OddListCase{"null", 0},
                                           OddListCase{"matrix", 0}, OddListCase{"ints", 0},
                                           OddListCase{"numbers", 2}),
                         [](const auto& info) { return std::string(info.param.form); });

// ---- Where the library is looked up ----

class EnrollLibraryLocationTest : public EnrollBridgeTest {
  protected:
    void SetUp() override {
        EnrollBridgeTest::SetUp();
        // getcwd fills a fixed buffer; the ASSERT fails the test if the path does not fit.
        char current[4096];
        ASSERT_NE(getcwd(current, sizeof current), nullptr);
        // The old directory is saved so TearDown can restore it, since these tests change the
        // working directory.
        oldDirectory_ = current;
        // A folder with x86/Merovant.so in it, as an attacker would plant it.
        planted_ = profile_.folder() + "/planted/";
        std::filesystem::create_directories(planted_ + "x86");
        std::filesystem::copy_file(ReferenceLibrary(), planted_ + "x86/Merovant.so");
        empty_ = profile_.folder() + "/program/";
        std::filesystem::create_directories(empty_);
    }
    void TearDown() override {
        // Restores the working directory and clears the program directory, so later tests see
        // neither change.
        ASSERT_EQ(chdir(oldDirectory_.c_str()), 0);
        SetEnrollProgramDirectory("");
        EnrollBridgeTest::TearDown();
    }

    std::string oldDirectory_, planted_, empty_;
};

TEST_F(EnrollLibraryLocationTest, FoundBelowTheProgramDirectoryOnly) {
    ASSERT_EQ(chdir(planted_.c_str()), 0);

    // With no program directory, the path is empty and nothing loads, even though the working
    // directory holds x86/Merovant.so.
    SetEnrollProgramDirectory("");
    EXPECT_EQ(enroll::EnrollLibraryPath(), "");
    EXPECT_FALSE(CCertEnrollRSACSP(false).libraryLoaded());

    // The path is the program directory followed by x86/Merovant.so. empty_ holds no library
    // there, so the count falls back to -1.
    SetEnrollProgramDirectory(empty_);
    EXPECT_EQ(enroll::EnrollLibraryPath(), empty_ + "x86/Merovant.so");
    CCertEnrollRSACSP notPlanted(false);
    EXPECT_FALSE(notPlanted.libraryLoaded());
    EXPECT_EQ(notPlanted.rsa_csp_getCountOfCert(), -1);

    // Now the working directory has no library and the program directory has one, so the library
    // is found through the program directory alone. The count 0 comes from a call that really
    // reached the library.
    ASSERT_EQ(chdir(empty_.c_str()), 0);
    SetEnrollProgramDirectory(planted_);
    CCertEnrollRSACSP found(false);
    EXPECT_TRUE(found.libraryLoaded());
    EXPECT_EQ(found.rsa_csp_getCountOfCert(), 0);
}

TEST_F(EnrollLibraryLocationTest, ProgramDirectoryIsMadeAbsoluteAtStartUp) {
    ASSERT_EQ(chdir(profile_.folder().c_str()), 0);
    std::string folder = std::filesystem::current_path().string() + "/";
    // An absolute directory is returned unchanged; relative ones are joined to the current
    // directory, with a leading ./ dropped.
    EXPECT_EQ(platform::AbsoluteProgramDirectory("/opt/quilmark/"), "/opt/quilmark/");
    EXPECT_EQ(platform::AbsoluteProgramDirectory("planted/"), folder + "planted/");
    EXPECT_EQ(platform::AbsoluteProgramDirectory("./planted/"), folder + "planted/");
    EXPECT_EQ(platform::AbsoluteProgramDirectory("./"), folder);
    // A program found through PATH: its own directory, not the current one.
    std::string own = std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
    // An empty argument gives the running executable's own directory, as found through
    // /proc/self/exe.
    EXPECT_EQ(platform::AbsoluteProgramDirectory(""), own);

    // Once absolute, a later change of directory does not move the library.
    SetEnrollProgramDirectory(platform::AbsoluteProgramDirectory("planted/"));
    ASSERT_EQ(chdir(empty_.c_str()), 0);
    // The library loads from planted_ even though the working directory is now empty_.
    EXPECT_TRUE(CCertEnrollRSACSP(false).libraryLoaded());
}

}  // namespace
}  // namespace quilmark
