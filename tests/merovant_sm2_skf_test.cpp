// The reference enrolment library's SKF functions through the bridge, over the software token
// as the listed provider: key selection, the user PIN, the enrolment round trip checked with
// the openssl command line, the encryption key pair arriving in an envelope, and the data
// object. The provider list lies beside the test program, and the process names it.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "service/common/base64.h"
#include "service/der/der_reader.h"
#include "service/enroll/cert_enroll_bridge.h"
#include "service/platform/library_allow_list.h"
#include "testing/case_name.h"
#include "testing/pki/test_pki.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"
#include "tests/enroll_test_support.h"

namespace quilmark {

using enroll::CCertEnrollSM2SKF;
using enroll::EnrollList;

namespace {

namespace fs = std::filesystem;
using enrolltest::Base64Of;
using enrolltest::OctetsOf;
using enrolltest::ReferenceLibrary;
using enrolltest::ScopedEnv;
using quilmark::testing::ReadFileText;
using quilmark::testing::RunProgram;
using quilmark::testing::TestPki;
using quilmark::testing::WriteFileText;

// The user PIN every application gets in SetUp. Tests verify with it, and the trace check later
// makes sure it is never written out.
const char kUserPin[] = "135790";
// The admin PIN is only ever fed to the token tool when applications are created; no bridge call
// in these tests uses it.
const char kAdminPin[] = "24682468";
// The signer ID OpenSSL signs and verifies with whenever the page's own ID is not in effect; the
// enrol cases expect the bridge to fall back to this same value.
const char kDefaultId[] = "1234567812345678";
// Listed in the provider file but never placed beside the program, so loading it must fail while
// the listed copy still works.
const char kAbsentProvider[] = "libquilmark_skf_absent.so";

// Resolving /proc/self/exe ties the provider copy and the list file to the binary's directory
// rather than the working directory, so every process of the suite agrees on the paths.
std::string ProgramDirectory() {
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

// The listed provider: a copy of the token library that only these tests load, so that its
// mapping shows whether the library holds it.
std::string ListedProvider() {
    // Both the list file and Mapped use this exact string, so the path written to the list must
    // match the one the loader maps.
    return ProgramDirectory() + "/merovant_skf/libquilmark_skf_listed.so";
}

// A plain substring search of the process's memory map: true while any region of a file with this
// path is mapped, false once it has been unloaded or was never loaded.
bool Mapped(const std::string& path) {
    return ReadFileText("/proc/self/maps").find(path) != std::string::npos;
}

// Writes `text` to `path` through a new file and a rename: test processes that run at the
// same time write the same bytes and never see a half-written file.
void ReplaceFile(const std::string& path, const std::string& text) {
    // The process ID keeps each writer's temporary name apart; the rename then swaps the finished
    // file in as one step, so a reader sees either the old bytes or the new ones.
    std::string temporary = path + "." + std::to_string(getpid());
    WriteFileText(temporary, text);
    fs::rename(temporary, path);
}

class MerovantSkfTest : public enrolltest::LibraryTest {
  protected:
    // Runs once for the suite, before any SetUp, because the list variable and files must exist
    // before the first bridge reads them.
    static void SetUpTestSuite() {
        // The library goes by the list the process names, as the service started by a
        // development run does.
        setenv(platform::kLibraryListVariable,
               (ProgramDirectory() + "/" + platform::kLibraryListFileName).c_str(), 1);
        // The provider copy goes into its own subdirectory, which must exist before ReplaceFile
        // writes the temporary file into it.
        fs::create_directories(ProgramDirectory() + "/merovant_skf");
        // A byte copy of the token library under a name no other test loads, so Mapped can tell
        // whether this copy is held.
        ReplaceFile(ListedProvider(), ReadFileText(QUILMARK_SKF_TOKEN_LIBRARY));
        // The list has a comment line, an [skf] section, then the listed copy followed by the
        // absent provider. ListsProvidersDevicesAndApplications expects exactly this order, and
        // the empty provider name resolves to the first entry.
        ReplaceFile(ProgramDirectory() + "/" + platform::kLibraryListFileName,
                    "; providers of the enrolment library's tests\n[skf]\n" + ListedProvider() +
                        "\n" + kAbsentProvider + "\n");
    }

    // Runs before each test against that test's token directory, so each test starts with the same
    // two devices, three applications and three containers.
    void SetUp() override {
        // key1 holds two applications, key2 one; one container each tells them apart.
        Tool({"device", "create", "key1", "--label", "Key One"});
        Tool({"device", "create", "key2", "--label", "Key Two"});
        // key1/APP comes first, which is where a bridge with no explicit selection lands; the
        // retry count of 6 is what GetPinInfo later reports.
        for (auto [device, app] : {std::pair{"key1", "APP"}, {"key1", "APP2"}, {"key2", "APP"}}) {
            // The PINs arrive on standard input, admin PIN on the first line and user PIN on the
            // second, so they are not on the command line.
            Tool({"app", "create", device, app, "--admin-pin", "-", "--user-pin", "-", "--retries",
                  "6"},
                 std::string(kAdminPin) + "\n" + kUserPin + "\n");
            Tool({"container", "create", device, app,
                  std::string(device) + "-" + app + "-existing"});
        }
    }

    // Prepends the tool binary and runs it. A non-zero exit is recorded as a failure naming the
    // subcommand with its stderr, but the output is still returned so the test carries on.
    std::string Tool(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), QUILMARK_SKF_TOKEN_TOOL);
        auto run = RunProgram(args, input);
        EXPECT_EQ(run.exitCode, 0) << args[1] << ": " << run.err;
        return run.out;
    }
    // Whether OpenSSL finds the DER request's self-signature valid with the signer ID `id`
    // (openssl req -verify exits 0 either way; only its message tells).
    bool RequestVerifies(const std::string& path, const std::string& id) {
        auto run = RunProgram({"openssl", "req", "-inform", "DER", "-in", path, "-verify",
                               "-vfyopt", "distid:" + id, "-noout"});
        // Both the exit code and the success message are required, since the exit code alone does
        // not tell a bad signature apart.
        return run.exitCode == 0 && run.err.find("self-signature verify OK") != std::string::npos;
    }

    // The serial number of a token device, as the tool lists it.
    std::string Serial(const std::string& device) {
        // Finds the device's line by its name followed by a space, then the first "serial=" after
        // it. If the device is absent, both finds give npos and the result is "".
        std::string list = Tool({"list"});
        size_t at = list.find(device + " ");
        at = list.find("serial=", at);
        // Skips the 7 characters of "serial=" and takes the 16-character serial that follows.
        return at == std::string::npos ? "" : list.substr(at + 7, 16);
    }

    // A certificate of the test SM2 root for the Base64 PKCS #10 request; PEM.
    std::string Issue(const std::string& p10, const std::string& id = kDefaultId) {
        // Writes the decoded request, then has OpenSSL check its self-signature with `id` and sign
        // it with the SM2 root, using SM3 and the default ID on the root's side.
        WriteFileText(Path("request.der"), OctetsOf(p10));
        Openssl({"x509",
                 "-req",
                 "-inform",
                 "DER",
                 "-in",
                 Path("request.der"),
                 "-CA",
                 pki().sm2Root.certPath,
                 "-CAkey",
                 pki().sm2Root.keyPath,
                 "-sm3",
                 "-sigopt",
                 std::string("distid:") + kDefaultId,
                 "-vfyopt",
                 "distid:" + id,
                 "-days",
                 "30",
                 "-set_serial",
                 std::to_string(++serial_),
                 "-out",
                 Path("issued.pem")});
        return ReadFileText(Path("issued.pem"));
    }

    // A new container on the default key with a signing certificate: {container, cert PEM}.
    std::pair<std::string, std::string> Enrol(CCertEnrollSM2SKF& bridge) {
        // The PIN is verified first because creating the container and key needs a login. The
        // empty ID with useId false makes the request verify with kDefaultId, which Issue then
        // checks.
        EXPECT_TRUE(bridge.sm_skf_VerifyPin(kUserPin)) << bridge.getEnrollError();
        EnrollList made = bridge.sm_skf_genContainerP10("CN=Holder, O=Orvex, C=CN", "", false);
        EXPECT_TRUE(made.ok()) << bridge.getEnrollError();
        // The result's first entry is the new container's name and the second is the Base64 DER
        // request.
        std::string cert = Issue(made.At(1));
        EXPECT_TRUE(bridge.sm_skf_importSignX509Cert(made.At(0), cert)) << bridge.getEnrollError();
        return {made.At(0), cert};
    }

    // Points the token at this test's profile folder, so the devices SetUp creates belong to this
    // test alone.
    ScopedEnv tokenDir_{"QUILMARK_SKF_TOKEN_DIR", profile_.folder() + "/token"};
    // The last serial handed out. EnrolTest formats it in hex to match the serial reported by
    // getCertInfo.
    int serial_ = 0x2000;
};

TEST_F(MerovantSkfTest, ListsProvidersDevicesAndApplications) {
    CCertEnrollSM2SKF bridge(ReferenceLibrary(), false);
    // Providers come back in the list file's order; the absent one is listed even though it cannot
    // be loaded.
    EXPECT_EQ(bridge.sm_skf_listProvider().entries(),
              (std::vector<std::string>{ListedProvider(), kAbsentProvider}));
    EXPECT_EQ(bridge.sm_skf_listDevice(ListedProvider()).entries(),
              (std::vector<std::string>{"key1", "key2"}));
    // The empty name is the first listed provider; a listed one that is not there fails.
    EXPECT_EQ(bridge.sm_skf_listDevice("").entries(), (std::vector<std::string>{"key1", "key2"}));
    EXPECT_FALSE(bridge.sm_skf_listDevice(kAbsentProvider).ok());
    EXPECT_NE(bridge.getEnrollError().find("cannot be loaded"), std::string::npos)
        << bridge.getEnrollError();

    // Device info is the serial, as the tool reports it, followed by the label given at creation.
    EXPECT_EQ(bridge.sm_skf_getDeviceInfo(ListedProvider(), "key2").entries(),
              (std::vector<std::string>{Serial("key2"), "Key Two"}));
    EXPECT_EQ(bridge.sm_skf_listApplication(ListedProvider(), "key1").entries(),
              (std::vector<std::string>{"APP", "APP2"}));
    EXPECT_FALSE(bridge.sm_skf_listApplication(ListedProvider(), "key9").ok());
    EXPECT_NE(bridge.getEnrollError().find("no device named key9"), std::string::npos);
}

// A selection and the containers of the application it lands on.
struct SelectionCase {
    // Doubles as the test-case suffix through PrintTo and CaseName.
    const char* name;
    // Receives key2's serial, read from the tool before the call, so the BySerial case can select
    // by it.
    std::function<void(CCertEnrollSM2SKF&, const std::string& key2Serial)> select;
    // An empty list means the selection fails; otherwise these are the containers of the selected
    // application in listing order.
    std::vector<std::string> containers;  // empty: the selection fails
};
// Lets gtest print a case by its name instead of dumping the std::function.
void PrintTo(const SelectionCase& c, std::ostream* out) {
    *out << c.name;
}

// Default makes no call and lands on key1/APP. UnknownApplication asks for APP2 on key2, which
// only holds APP, so it must fail.
const SelectionCase kSelections[] = {
    {"Default", [](CCertEnrollSM2SKF&, const std::string&) {}, {"key1-APP-existing"}},
    {"ByName",
     [](CCertEnrollSM2SKF& b, const std::string&) {
         b.sm_skf_useDevice(ListedProvider(), "key2", false);
     },
     {"key2-APP-existing"}},
    {"BySerial",
     [](CCertEnrollSM2SKF& b, const std::string& serial) {
         b.sm_skf_useDevice(ListedProvider(), serial, true);
     },
     {"key2-APP-existing"}},
    {"DeviceAndApplication",
     [](CCertEnrollSM2SKF& b, const std::string&) {
         b.sm_skf_setDevice(ListedProvider(), "key1", "APP2");
     },
     {"key1-APP2-existing"}},
    {"UnknownSerial",
     [](CCertEnrollSM2SKF& b, const std::string&) {
         b.sm_skf_useDevice(ListedProvider(), "0000000000000000", true);
     },
     {}},
    {"UnknownApplication",
     [](CCertEnrollSM2SKF& b, const std::string&) {
         b.sm_skf_setDevice(ListedProvider(), "key2", "APP2");
     },
     {}},
};

class MerovantSkfSelectionTest : public MerovantSkfTest,
                                 public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(MerovantSkfSelectionTest, LandsOnTheSelectedApplication) {
    CCertEnrollSM2SKF bridge(ReferenceLibrary(), false);
    // The serial is read before the selection runs, so the BySerial case has it ready.
    GetParam().select(bridge, Serial("key2"));
    EnrollList containers = bridge.sm_skf_listContainer();
    if (GetParam().containers.empty()) {
        // A failed selection leaves no key: nothing falls back to another one.
        EXPECT_FALSE(containers.ok());
        // The error must say that no key is selected, and VerifyPin must fail too: there is no
        // fallback to the default device.
        EXPECT_NE(bridge.getEnrollError().find("no key is selected"), std::string::npos)
            << bridge.getEnrollError();
        EXPECT_FALSE(bridge.sm_skf_VerifyPin(kUserPin));
        return;
    }
    EXPECT_EQ(containers.entries(), GetParam().containers) << bridge.getEnrollError();
    // The selection holds for the session: what is created lands there too.
    ASSERT_TRUE(bridge.sm_skf_VerifyPin(kUserPin)) << bridge.getEnrollError();
    // The return value is ignored; success is judged by the empty error text and the new entry in
    // the listing.
    bridge.sm_skf_createContainer("made-here");
    EXPECT_EQ(bridge.getEnrollError(), "");
    auto expected = GetParam().containers;
    expected.push_back("made-here");
    // The new container follows the existing one in the listing.
    EXPECT_EQ(bridge.sm_skf_listContainer().entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(Selections, MerovantSkfSelectionTest, ::testing::ValuesIn(kSelections),
                         quilmark::testing::CaseName());

TEST_F(MerovantSkfTest, PinCountsDownOnAWrongOneAndNeverShowsInTheTrace) {
    const std::string trace = Path("trace");
    // Points the library's trace at a file in this test's folder, so its lines can be searched
    // after the bridges are gone.
    ScopedEnv tracing("MEROVANT_TRACE", trace);
    {
        CCertEnrollSM2SKF bridge(ReferenceLibrary(), false);
        // After a fresh SetUp both counts are 6. Only the second entry changes: it drops to 5
        // after one wrong PIN and returns to 6 after the right one.
        EXPECT_EQ(bridge.sm_skf_GetPinInfo().entries(), (std::vector<std::string>{"6", "6"}));
        // Nothing is verified yet in this bridge, so the control check fails.
        EXPECT_FALSE(bridge.sm_skf_VerifyPinOfCtrl());
        EXPECT_FALSE(bridge.sm_skf_VerifyPin("999888"));
        const std::string error = bridge.getEnrollError();
        // The error must report the remaining tries and the code, but must not contain the wrong
        // PIN itself.
        EXPECT_NE(error.find("5 tries left"), std::string::npos) << error;
        EXPECT_NE(error.find("0x0A000024"), std::string::npos) << error;
        EXPECT_EQ(error.find("999888"), std::string::npos) << error;
        EXPECT_EQ(bridge.sm_skf_GetPinInfo().entries(), (std::vector<std::string>{"6", "5"}));
        // An empty PIN is refused without costing a try.
        EXPECT_FALSE(bridge.sm_skf_VerifyPin(""));
        EXPECT_EQ(bridge.sm_skf_GetPinInfo().entries(), (std::vector<std::string>{"6", "5"}));

        // delContainer with the PIN flag refuses until the PIN is verified.
        EXPECT_TRUE(
            bridge.sm_skf_delContainer(ListedProvider(), "key1", "APP", "key1-APP-existing", true));
        EXPECT_NE(bridge.getEnrollError().find("has not been verified"), std::string::npos);
        EXPECT_TRUE(bridge.sm_skf_VerifyPin(kUserPin));
        EXPECT_TRUE(bridge.sm_skf_VerifyPinOfCtrl());
        EXPECT_EQ(bridge.sm_skf_GetPinInfo().entries(), (std::vector<std::string>{"6", "6"}));
        EXPECT_TRUE(
            bridge.sm_skf_delContainer(ListedProvider(), "key1", "APP", "key1-APP-existing", true));
        EXPECT_EQ(bridge.getEnrollError(), "");
        // key1/APP held only its pre-made container, so the current application is now empty.
        EXPECT_TRUE(bridge.sm_skf_listContainer().entries().empty());
        // Another application's PIN was not verified.
        bridge.sm_skf_delContainer(ListedProvider(), "key2", "APP", "key2-APP-existing", true);
        EXPECT_NE(bridge.getEnrollError(), "");
    }
    // The next request starts without the login.
    CCertEnrollSM2SKF bridge(ReferenceLibrary(), false);
    EXPECT_FALSE(bridge.sm_skf_VerifyPinOfCtrl());
    bridge.sm_skf_createContainer("needs-pin");
    EXPECT_NE(bridge.getEnrollError().find("SAR_USER_NOT_LOGGED_IN (0x0A00002D)"),
              std::string::npos)
        << bridge.getEnrollError();

    const std::string lines = ReadFileText(trace);
    // Neither the wrong PIN nor the right one may appear anywhere in the trace. The VerifyPin line
    // is still written, with its argument masked after a tab.
    EXPECT_EQ(lines.find("999888"), std::string::npos);
    EXPECT_EQ(lines.find(kUserPin), std::string::npos);
    EXPECT_NE(lines.find("sm_skf_VerifyPin\t***"), std::string::npos);
}

TEST_F(MerovantSkfTest, LoadsOnlyListedProvidersAndOnlyForTheRequest) {
    // An exact copy of the token library that the list does not name, so only the listing decides
    // whether it may be loaded.
    const std::string unlisted = Path("libquilmark_skf_unlisted.so");
    fs::copy_file(QUILMARK_SKF_TOKEN_LIBRARY, unlisted);
    {
        CCertEnrollSM2SKF bridge(ReferenceLibrary(), false);
        EXPECT_FALSE(bridge.sm_skf_listDevice(unlisted).ok());
        EXPECT_NE(bridge.getEnrollError().find("is not listed"), std::string::npos)
            << bridge.getEnrollError();
        // Selecting through the unlisted provider fails and leaves no key selected, so the next
        // listing fails as well.
        bridge.sm_skf_useDevice(unlisted, "key1", false);
        EXPECT_NE(bridge.getEnrollError(), "");
        EXPECT_FALSE(bridge.sm_skf_listContainer().ok());
        // The memory map shows the refusal happens before the library is opened at all.
        EXPECT_FALSE(Mapped(unlisted));

        bridge.sm_skf_useDevice(ListedProvider(), "key1", false);
        EXPECT_TRUE(bridge.sm_skf_listContainer().ok());
        // Once a device is used, the listed copy is mapped for the bridge's lifetime.
        EXPECT_TRUE(Mapped(ListedProvider()));
    }
    // releaseLibraryHandle ended the session: the provider is gone with it.
    EXPECT_FALSE(Mapped(ListedProvider()));
}

TEST_F(MerovantSkfTest, ContainersAreMadeRequestedAndRemoved) {
    CCertEnrollSM2SKF bridge(ReferenceLibrary(), false);
    ASSERT_TRUE(bridge.sm_skf_VerifyPin(kUserPin));
    // genContainer needs the login just made and returns the new container's name, or "" with an
    // error.
    const std::string made = bridge.sm_skf_genContainer();
    ASSERT_NE(made, "") << bridge.getEnrollError();
    EXPECT_EQ(bridge.sm_skf_listContainer().entries(),
              (std::vector<std::string>{made, "key1-APP-existing"}));
    // A request for a new key pair of a named container, and of the current one.
    for (const std::string& name : {made, std::string()}) {
        std::string p10 = bridge.sm_skf_genP10(name, "CN=Again", "", false);
        ASSERT_NE(p10, "") << bridge.getEnrollError();
        WriteFileText(Path("again.der"), OctetsOf(p10));
        // Both requests were made without a page ID, so each must verify with kDefaultId.
        EXPECT_TRUE(RequestVerifies(Path("again.der"), kDefaultId));
    }
    // "CN" has no '=', so the subject is refused before any key pair is generated.
    EXPECT_EQ(bridge.sm_skf_genP10(made, "CN", "", false), "");
    EXPECT_NE(bridge.getEnrollError().find("not a key=value pair"), std::string::npos);

    // An existing name is refused, and the token's error name and code are passed through in the
    // text.
    bridge.sm_skf_createContainer("key1-APP-existing");
    EXPECT_NE(bridge.getEnrollError().find("SAR_FILE_ALREADY_EXIST (0x0A00002F)"),
              std::string::npos)
        << bridge.getEnrollError();
    // The empty name selects nothing and deletes nothing, not even the current container.
    bridge.sm_skf_deleteContainer("");
    // The error text is compared whole, and the listing that follows shows neither container was
    // touched.
    EXPECT_EQ(bridge.getEnrollError(), "no container name");
    EXPECT_EQ(bridge.sm_skf_listContainer().entries(),
              (std::vector<std::string>{made, "key1-APP-existing"}));
    bridge.sm_skf_deleteContainer(made);
    EXPECT_EQ(bridge.getEnrollError(), "");
    EXPECT_EQ(bridge.sm_skf_listContainer().entries(),
              (std::vector<std::string>{"key1-APP-existing"}));
    // The empty provider, device and application names leave the current key and application in
    // use, so the last container is deleted without error.
    bridge.sm_skf_delContainer("", "", "", "key1-APP-existing", false);
    EXPECT_EQ(bridge.getEnrollError(), "");
    EXPECT_TRUE(bridge.sm_skf_listContainer().entries().empty());
}

// How the page's signer ID is used, and the ID OpenSSL must then verify with.
struct IdCase {
    // Doubles as the test-case suffix.
    const char* name;
    // The signer ID passed in from the page, which may be empty.
    const char* id;
    // Whether the page asks for its ID to be used.
    bool useId;
    // The ID OpenSSL must verify with; it differs from kDefaultId only when the ID is both given
    // and used.
    const char* verifiesWith;
};
void PrintTo(const IdCase& c, std::ostream* out) {
    *out << c.name;
}

// Only PageId changes the ID in effect. Giving an ID without the flag, or the flag without an ID,
// both leave kDefaultId.
const IdCase kIds[] = {
    {"DefaultId", "", false, kDefaultId},
    {"PageId", "alice@bank.example", true, "alice@bank.example"},
    {"IdGivenButNotUsed", "alice@bank.example", false, kDefaultId},
    {"UseIdWithoutId", "", true, kDefaultId},
};

class MerovantSkfEnrolTest : public MerovantSkfTest,
                             public ::testing::WithParamInterface<IdCase> {};

TEST_P(MerovantSkfEnrolTest, RequestIssueImportExportAndSign) {
    const IdCase& c = GetParam();
    std::string container, certPem;
    {
        CCertEnrollSM2SKF bridge(ReferenceLibrary(), false);
        ASSERT_TRUE(bridge.sm_skf_VerifyPin(kUserPin));
        // The common name is non-ASCII UTF-8, which exercises the subject's string encoding.
        EnrollList made = bridge.sm_skf_genContainerP10(
            "CN=\xE5\xBC\xA0\xE4\xB8\x89, OU=Retail, O=Orvex, C=CN", c.id, c.useId);
        ASSERT_TRUE(made.ok()) << bridge.getEnrollError();
        container = made.At(0);
        EXPECT_EQ(bridge.sm_skf_listContainer().entries(),
                  (std::vector<std::string>{container, "key1-APP-existing"}));

        WriteFileText(Path("request.der"), OctetsOf(made.At(1)));
        // With -esc_msb turned off, OpenSSL prints the UTF-8 bytes as they are, so the comparison
        // checks both the bytes and the order the bridge wrote the name parts in.
        EXPECT_EQ(Openssl({"req", "-inform", "DER", "-in", Path("request.der"), "-verify",
                           "-vfyopt", std::string("distid:") + c.verifiesWith, "-noout", "-subject",
                           "-nameopt", "RFC2253,-esc_msb"}),
                  "subject=C=CN,O=Orvex,OU=Retail,CN=\xE5\xBC\xA0\xE4\xB8\x89\n");
        EXPECT_TRUE(RequestVerifies(Path("request.der"), c.verifiesWith));
        // Checking against kDefaultId proves that a page ID really changes the signer ID: with the
        // page ID in effect, the default no longer verifies.
        EXPECT_EQ(RequestVerifies(Path("request.der"), kDefaultId),
                  std::string(c.verifiesWith) == kDefaultId);

        // Issue checks the self-signature with the same ID, so a wrong ID would make the
        // certificate step fail as well.
        certPem = Issue(made.At(1), c.verifiesWith);
        // Another key's certificate is refused; the empty name is the new container.
        EXPECT_FALSE(bridge.sm_skf_importSignX509Cert("", ReadFileText(pki().sm2User.certPath)));
        EXPECT_NE(bridge.getEnrollError().find("not the signing key"), std::string::npos);
        EXPECT_TRUE(bridge.sm_skf_importSignX509Cert("", certPem)) << bridge.getEnrollError();
        // Export returns Base64; the decoded octets must match the DER inside the imported PEM.
        EXPECT_EQ(OctetsOf(bridge.sm_skf_exportSignX509Cert(container)), DerOfPem(certPem));
        // No encryption certificate has been imported yet, so the export is empty.
        EXPECT_EQ(bridge.sm_skf_exportEncX509Cert(container), "");
    }

    // A later request: the current container is remembered for this key.
    CCertEnrollSM2SKF bridge(ReferenceLibrary(), false);
    ASSERT_TRUE(bridge.sm_skf_VerifyPin(kUserPin));
    const std::string text = "pay 100 to \xE6\x9D\x8E\xE5\x9B\x9B";
    // The empty container name relies on the current container this key remembered from the first
    // bridge.
    std::string signature = bridge.sm_skf_signData("", text, c.id, c.useId);
    ASSERT_NE(signature, "") << bridge.getEnrollError();
    WriteFileText(Path("signature"), OctetsOf(signature));
    WriteFileText(Path("content"), text);
    WriteFileText(Path("cert.pem"), certPem);
    // OpenSSL checks the raw text against the issued certificate, with SM3 and the ID in effect
    // for this case.
    Openssl({"pkeyutl", "-verify", "-certin", "-inkey", Path("cert.pem"), "-rawin", "-digest",
             "sm3", "-pkeyopt", std::string("distid:") + c.verifiesWith, "-in", Path("content"),
             "-sigfile", Path("signature")});
    EXPECT_TRUE(bridge.sm_skf_verifySignData(container, text, signature, c.id, c.useId));
    // One appended character must make verification fail with a "does not verify" error.
    EXPECT_FALSE(bridge.sm_skf_verifySignData(container, text + ".", signature, c.id, c.useId));
    EXPECT_NE(bridge.getEnrollError().find("does not verify"), std::string::npos);

    // The one certificate is the signing certificate imported earlier in this test.
    ASSERT_EQ(bridge.sm_skf_getCountOfCert(), 1);
    EnrollList info = bridge.sm_skf_getCertInfo(0);
    // Of the 11 entries, these checks cover provider, device, serial, application, container,
    // issuer and certificate serial.
    ASSERT_EQ(info.size(), 11u);
    EXPECT_EQ(info.At(0), ListedProvider());
    EXPECT_EQ(info.At(1), "key1");
    EXPECT_EQ(info.At(2), Serial("key1"));
    EXPECT_EQ(info.At(3), "APP");
    EXPECT_EQ(info.At(4), container);
    EXPECT_EQ(info.At(6), pki().sm2Root.subject);
    char serial[16];
    // One Issue call left serial_ at 0x2001, and %X prints it as "2001", uppercase hex without
    // leading zeros.
    std::snprintf(serial, sizeof serial, "%X", serial_);
    EXPECT_EQ(info.At(9), serial);
    // There is only one certificate, so index 1 must be refused.
    EXPECT_FALSE(bridge.sm_skf_getCertInfo(1).ok());
}

INSTANTIATE_TEST_SUITE_P(Ids, MerovantSkfEnrolTest, ::testing::ValuesIn(kIds),
                         quilmark::testing::CaseName());

// The 32 octets of an SM2 private key file's scalar.
std::string PrivateScalar(const std::string& keyPath) {
    // The PEM is parsed from a memory BIO, which can be freed as soon as the key has been read.
    std::string pem = ReadFileText(keyPath);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    BIGNUM* d = nullptr;
    // Pre-sized to 32 zero octets, so a file that does not parse still yields 32 octets rather
    // than failing here.
    std::string scalar(32, '\0');
    if (key != nullptr && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1) {
        // BN_bn2binpad writes big-endian and pads on the left, so a scalar with 31 significant
        // octets gets one leading zero octet.
        BN_bn2binpad(d, reinterpret_cast<unsigned char*>(scalar.data()), 32);
    }
    // Both frees accept null, so this cleanup is correct on every path through the if.
    BN_free(d);
    EVP_PKEY_free(key);
    return scalar;
}

std::string Hex(const std::string& octets) {
    // Lowercase, two digits per octet: the octets 0x0a 0xff become "0aff", the form openssl enc
    // expects for -K and -iv.
    std::string text;
    char two[3];
    for (unsigned char octet : octets) {
        std::snprintf(two, sizeof two, "%02x", octet);
        text += two;
    }
    return text;
}

TEST_F(MerovantSkfTest, EncryptionKeyPairArrivesInAnEnvelope) {
    CCertEnrollSM2SKF bridge(ReferenceLibrary(), false);
    auto [container, signCert] = Enrol(bridge);

    // The authority's encryption key pair and certificate.
    Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:SM2", "-out",
             Path("enc.pem")});
    Openssl({"req", "-new", "-key", Path("enc.pem"), "-subj", "/CN=Holder", "-sm3", "-sigopt",
             std::string("distid:") + kDefaultId, "-outform", "DER", "-out", Path("enc.csr")});
    // Issue expects a Base64 request, so the DER request is encoded first.
    std::string encCert = Issue(Base64Of(ReadFileText(Path("enc.csr"))));
    // Its private scalar under an SM4 key, and that key for the signing certificate's key.
    const std::string sm4Key = "0123456789abcdeffedcba9876543210";
    WriteFileText(Path("scalar"), PrivateScalar(Path("enc.pem")));
    // The 32-octet scalar is exactly two SM4 blocks, which is why -nopad works with ECB.
    Openssl({"enc", "-sm4-ecb", "-nopad", "-K", sm4Key, "-in", Path("scalar"), "-out",
             Path("scalar.enc")});
    std::string encPrivateKey = Base64Of(ReadFileText(Path("scalar.enc")));
    WriteFileText(Path("sign.pem"), signCert);
    WriteFileText(
        Path("sm4.key"),
        std::string("\x01\x23\x45\x67\x89\xab\xcd\xef\xfe\xdc\xba\x98\x76\x54\x32\x10", 16));
    Openssl({"pkeyutl", "-encrypt", "-certin", "-inkey", Path("sign.pem"), "-in", Path("sm4.key"),
             "-out", Path("ukek")});
    std::string ukek = Base64Of(ReadFileText(Path("ukek")));

    // Algorithm 0x101 must be refused with a message mentioning SM1, while 0x401 must produce an
    // envelope.
    EXPECT_EQ(bridge.sm_skf_getEnveloped(encCert, 0x101, encPrivateKey, ukek), "");
    EXPECT_NE(bridge.getEnrollError().find("SM1"), std::string::npos);
    std::string envelope = bridge.sm_skf_getEnveloped(encCert, 0x401, encPrivateKey, ukek);
    ASSERT_NE(envelope, "") << bridge.getEnrollError();
    // The envelope's length is fixed, whatever the key and certificate.
    EXPECT_EQ(OctetsOf(envelope).size(), 372u + 16u);

    // The envelope belongs to its certificate only.
    EXPECT_FALSE(bridge.sm_skf_importEncX509Cert(container, signCert, envelope));
    EXPECT_TRUE(bridge.sm_skf_importEncX509Cert(container, encCert, envelope))
        << bridge.getEnrollError();
    EXPECT_EQ(OctetsOf(bridge.sm_skf_exportEncX509Cert(container)), DerOfPem(encCert));
    // Two certificates are now counted, and the second entry names the same container.
    EXPECT_EQ(bridge.sm_skf_getCountOfCert(), 2);
    EXPECT_EQ(bridge.sm_skf_getCertInfo(1).At(4), container);

    // Encrypted to the new key: the token opens it, and so does the authority's copy of the key.
    const std::string plain = std::string("to holder ") + std::string(40, 'x');
    // The result is Base64 DER that the token can decrypt with the new key, and that the steps
    // below unpack by hand.
    std::string cipher = bridge.sm_skf_encryptData(container, plain);
    ASSERT_NE(cipher, "") << bridge.getEnrollError();
    EXPECT_EQ(bridge.sm_skf_decryptData(container, cipher), plain) << bridge.getEnrollError();
    EXPECT_EQ(bridge.sm_skf_decryptData(container, Base64Of("not a cipher text")), "");
    EXPECT_NE(bridge.getEnrollError(), "");

    std::string der = OctetsOf(cipher);
    // The readers left empty here are filled by GetAsn1 below as sub-readers over each sequence's
    // contents.
    der::DerReader outer({reinterpret_cast<const uint8_t*>(der.data()), der.size()}), body,
        algorithm;
    std::span<const uint8_t> iv, wrapped, content;
    std::vector<uint8_t> joined;
    std::vector<int> arcs;
    ASSERT_TRUE(outer.GetAsn1(der::kSequence, body));
    ASSERT_TRUE(body.GetAsn1(der::kSequence, algorithm));
    // The algorithm sequence holds an OID followed by the IV as an octet string.
    ASSERT_TRUE(algorithm.GetOid(arcs));
    EXPECT_EQ(arcs, (std::vector<int>{1, 2, 156, 10197, 1, 104, 2}));
    ASSERT_TRUE(algorithm.GetOctetString(iv, joined));
    // GetElement keeps the whole encoded sequence, tag and length included, which is the form
    // OpenSSL decrypts.
    ASSERT_TRUE(body.GetElement(der::kSequence, wrapped));
    std::vector<uint8_t> joinedContent;
    ASSERT_TRUE(body.GetOctetString(content, joinedContent));
    WriteFileText(Path("wrapped"), std::string(wrapped.begin(), wrapped.end()));
    WriteFileText(Path("content.enc"), std::string(content.begin(), content.end()));
    // Decrypting with the authority's copy of the private key must yield a 16-octet SM4 key.
    std::string key =
        Openssl({"pkeyutl", "-decrypt", "-inkey", Path("enc.pem"), "-in", Path("wrapped")});
    ASSERT_EQ(key.size(), 16u);
    // That key with the IV opens the content under SM4-CBC, proving the scheme without going
    // through the token.
    EXPECT_EQ(Openssl({"enc", "-d", "-sm4-cbc", "-K", Hex(key), "-iv",
                       Hex(std::string(iv.begin(), iv.end())), "-in", Path("content.enc")}),
              plain);
}

// Calls that must be refused with a text, never crash.
struct RefusalCase {
    // Doubles as the test-case suffix.
    const char* name;
    std::function<bool(CCertEnrollSM2SKF&)> call;  // true when the call looked successful
    const char* text;                              // part of the error text
};
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

// Each case runs on a fresh bridge with no PIN verified and no container selected. The index in
// the first text is printed signed, and the unknown algorithm is printed as eight hex digits.
const RefusalCase kRefusals[] = {
    {"NegativeIndex", [](CCertEnrollSM2SKF& b) { return b.sm_skf_getCertInfo(-1).ok(); },
     "no certificate at index -1"},
    {"UnknownContainer",
     [](CCertEnrollSM2SKF& b) { return !b.sm_skf_signData("nope", "x", "", false).empty(); },
     "SKF_OpenContainer (container nope) failed"},
    {"NoCurrentContainer",
     [](CCertEnrollSM2SKF& b) { return !b.sm_skf_exportSignX509Cert("").empty(); },
     "no container is selected"},
    {"GarbageCertificate",
     [](CCertEnrollSM2SKF& b) { return b.sm_skf_importSignX509Cert("", "%%%"); },
     "certificate is not Base64"},
    {"RsaCertificateEnvelope",
     [](CCertEnrollSM2SKF& b) {
         // The shared PKI's user signing certificate does not carry an SM2 key, so the envelope is
         // refused before the key or the wrapped key are looked at.
         return !b.sm_skf_getEnveloped(ReadFileText(TestPki::Shared().userSign.certPath), 0x401,
                                       Base64Of(std::string(32, 'k')), Base64Of("x"))
                     .empty();
     },
     "not an SM2 key"},
    {"UnknownAlgorithm",
     [](CCertEnrollSM2SKF& b) { return !b.sm_skf_getEnveloped("", 0x402, "", "").empty(); },
     "unknown symmetric algorithm 0x00000402"},
    {"ShortEnvelope",
     [](CCertEnrollSM2SKF& b) {
         // 100 octets are below the envelope's fixed size, so the import fails on length alone.
         return b.sm_skf_importEncX509Cert("", ReadFileText(TestPki::Shared().sm2User.certPath),
                                           Base64Of(std::string(100, '\1')));
     },
     "too short"},
    {"BadSignature",
     [](CCertEnrollSM2SKF& b) {
         // "sig" does not decode as a DER SM2 signature, so verification is refused without a key
         // ever being used.
         return b.sm_skf_verifySignData("key1-APP-existing", "x", Base64Of("sig"), "", false);
     },
     "not a DER SM2 signature"},
};

class MerovantSkfRefusalTest : public MerovantSkfTest,
                               public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(MerovantSkfRefusalTest, RefusesWithAText) {
    CCertEnrollSM2SKF bridge(ReferenceLibrary(), false);
    // A refused call must also leave an error text containing the case's expected text.
    EXPECT_FALSE(GetParam().call(bridge));
    EXPECT_NE(bridge.getEnrollError().find(GetParam().text), std::string::npos)
        << bridge.getEnrollError();
}

INSTANTIATE_TEST_SUITE_P(Refusals, MerovantSkfRefusalTest, ::testing::ValuesIn(kRefusals),
                         quilmark::testing::CaseName());

struct DataCase {
    // Doubles as the test-case suffix.
    const char* name;
    // Written to the current application's data object and expected back unchanged.
    std::string data;
};
void PrintTo(const DataCase& c, std::ostream* out) {
    *out << c.name;
}

// The 3003-octet case spans several write chunks; the empty case shows that a write replaces
// earlier data rather than appending to it.
const DataCase kData[] = {
    {"Short", "account=6222 0000 1234"},
    {"SeveralChunks", std::string(3000, 'd') + "end"},
    {"Empty", ""},
};

class MerovantSkfDataTest : public MerovantSkfTest,
                            public ::testing::WithParamInterface<DataCase> {};

TEST_P(MerovantSkfDataTest, WrittenDataReadsBackInTheNextRequest) {
    {
        CCertEnrollSM2SKF bridge(ReferenceLibrary(), false);
        // Writing before login must fail with the token's not-logged-in code.
        bridge.sm_skf_writeData("no PIN yet");
        EXPECT_NE(bridge.getEnrollError().find("0x0A00002D"), std::string::npos)
            << bridge.getEnrollError();
        ASSERT_TRUE(bridge.sm_skf_VerifyPin(kUserPin));
        bridge.sm_skf_writeData("an older text to be replaced");
        // This write replaces the older text written just before it.
        bridge.sm_skf_writeData(GetParam().data);
        EXPECT_EQ(bridge.getEnrollError(), "");
    }
    CCertEnrollSM2SKF bridge(ReferenceLibrary(), false);
    ASSERT_TRUE(bridge.sm_skf_VerifyPin(kUserPin));
    // A new bridge and a new login must read back exactly the last write.
    EXPECT_EQ(bridge.sm_skf_readData(), GetParam().data);
    EXPECT_EQ(bridge.getEnrollError(), "");
    // Another application has its own data object.
    bridge.sm_skf_setDevice(ListedProvider(), "key1", "APP2");
    ASSERT_TRUE(bridge.sm_skf_VerifyPin(kUserPin));
    // APP2's data object was never written, so it reads back as "".
    EXPECT_EQ(bridge.sm_skf_readData(), "");
}

INSTANTIATE_TEST_SUITE_P(Data, MerovantSkfDataTest, ::testing::ValuesIn(kData),
                         quilmark::testing::CaseName());

}  // namespace
}  // namespace quilmark
