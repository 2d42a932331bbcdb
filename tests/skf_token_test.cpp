// The software SKF token as the service meets it: loaded with dlopen, its functions resolved
// by name, its state made with the skf-token tool, its signatures checked by the openssl
// command line.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "service/usbkey/skf_api.h"
#include "testing/pki/test_pki.h"
#include "testing/run_program.h"
#include "testing/scoped_profile.h"

namespace {

using quilmark::testing::ProgramResult;
using quilmark::testing::ReadFileText;
using quilmark::testing::RunProgram;
using quilmark::testing::TemporaryFolder;
using quilmark::testing::TestPki;
using quilmark::testing::WriteFileText;
using Octets = std::vector<uint8_t>;

// The names the service's provider loader looks up: the required group, then the optional one.
const char* const kRequiredNames[] = {"SKF_WaitForDevEvent",
                                      "SKF_CancelWaitForDevEvent",
                                      "SKF_EnumDev",
                                      "SKF_ConnectDev",
                                      "SKF_DisConnectDev",
                                      "SKF_GetDevState",
                                      "SKF_SetLabel",
                                      "SKF_GetDevInfo",
                                      "SKF_LockDev",
                                      "SKF_UnlockDev",
                                      "SKF_Transmit",
                                      "SKF_ChangeDevAuthKey",
                                      "SKF_DevAuth",
                                      "SKF_ChangePIN",
                                      "SKF_GetPINInfo",
                                      "SKF_VerifyPIN",
                                      "SKF_UnblockPIN",
                                      "SKF_CreateApplication",
                                      "SKF_EnumApplication",
                                      "SKF_DeleteApplication",
                                      "SKF_OpenApplication",
                                      "SKF_CloseApplication",
                                      "SKF_CreateFile",
                                      "SKF_DeleteFile",
                                      "SKF_EnumFiles",
                                      "SKF_GetFileInfo",
                                      "SKF_ReadFile",
                                      "SKF_WriteFile",
                                      "SKF_CreateContainer",
                                      "SKF_DeleteContainer",
                                      "SKF_EnumContainer",
                                      "SKF_OpenContainer",
                                      "SKF_CloseContainer",
                                      "SKF_GetContainerType",
                                      "SKF_ImportCertificate",
                                      "SKF_ExportCertificate",
                                      "SKF_GenRandom",
                                      "SKF_GenRSAKeyPair",
                                      "SKF_ImportRSAKeyPair",
                                      "SKF_RSASignData",
                                      "SKF_RSAVerify",
                                      "SKF_RSAExportSessionKey",
                                      "SKF_GenECCKeyPair",
                                      "SKF_ImportECCKeyPair",
                                      "SKF_ECCSignData",
                                      "SKF_ECCVerify",
                                      "SKF_ECCExportSessionKey",
                                      "SKF_ExtECCEncrypt",
                                      "SKF_GenerateAgreementDataWithECC",
                                      "SKF_GenerateKeyWithECC",
                                      "SKF_GenerateAgreementDataAndKeyWithECC",
                                      "SKF_ExportPublicKey",
                                      "SKF_ImportSessionKey",
                                      "SKF_EncryptInit",
                                      "SKF_Encrypt",
                                      "SKF_EncryptUpdate",
                                      "SKF_EncryptFinal",
                                      "SKF_DecryptInit",
                                      "SKF_Decrypt",
                                      "SKF_DecryptUpdate",
                                      "SKF_DecryptFinal",
                                      "SKF_DigestInit",
                                      "SKF_Digest",
                                      "SKF_DigestUpdate",
                                      "SKF_DigestFinal",
                                      "SKF_MacInit",
                                      "SKF_Mac",
                                      "SKF_MacUpdate",
                                      "SKF_MacFinal",
                                      "SKF_CloseHandle"};
const char* const kOptionalNames[] = {"SKF_GenExtRSAKey",
                                      "SKF_ExtRSAPubKeyOperation",
                                      "SKF_ExtRSAPriKeyOperation",
                                      "SKF_GenExtECCKey",
                                      "SKF_ExtECCDecrypt",
                                      "SKF_ExtECCSign",
                                      "SKF_ExtECCVerify",
                                      "SKF_SetSymmKey",
                                      "SKF_RSADecrypt",
                                      "SKF_ECCDecrypt"};

// The layout the providers share with their callers.
static_assert(sizeof(ULONG) == 4 && sizeof(BOOL) == 4);
static_assert(sizeof(ECCPUBLICKEYBLOB) == 132);
static_assert(sizeof(ECCSIGNATUREBLOB) == 128);
static_assert(offsetof(ECCCIPHERBLOB, CipherLen) == 160 && offsetof(ECCCIPHERBLOB, Cipher) == 164);

const char kDefaultId[] = "1234567812345678";
const char kUserPin[] = "135790";
const char kAdminPin[] = "24682468";

// A token library loaded for one test; unloaded when it goes.
class TokenLibrary {
  public:
    explicit TokenLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~TokenLibrary() {
        if (handle_) dlclose(handle_);
    }
    TokenLibrary(const TokenLibrary&) = delete;
    TokenLibrary& operator=(const TokenLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    bool Has(const char* name) const { return handle_ && dlsym(handle_, name) != nullptr; }
    template <class Pfn>
    Pfn Get(const char* name) const {
        void* symbol = dlsym(handle_, name);
        if (symbol == nullptr) throw std::runtime_error(std::string("missing ") + name);
        return reinterpret_cast<Pfn>(symbol);
    }

  private:
    void* handle_;
};

#define SKF(library, name) (library).Get<PFN_##name>(#name)

// Splits a multi-string of `size` octets into its names; fails on a list without its end.
std::vector<std::string> Names(const char* list, ULONG size) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < size && list[at] != '\0') {
        size_t end = at;
        while (end < size && list[end] != '\0') ++end;
        if (end == size) throw std::runtime_error("name without its zero octet");
        names.emplace_back(list + at, end - at);
        at = end + 1;
    }
    if (at >= size) throw std::runtime_error("list without its closing zero octet");
    return names;
}

class SkfTokenTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("QUILMARK_SKF_TOKEN_DIR");
        if (old) oldDir_ = old;
        setenv("QUILMARK_SKF_TOKEN_DIR", (folder_.path() + "/token").c_str(), 1);
        // key1: the shared PKI's SM2 user, imported; key2: a key pair made on the token.
        Tool({"device", "create", "key1"});
        Tool({"device", "create", "key2"});
        for (const char* device : {"key1", "key2"}) {
            Tool({"app", "create", device, "APP", "--admin-pin", "-", "--user-pin", "-",
                  "--retries", "3"},
                 std::string(kAdminPin) + "\n" + kUserPin + "\n");
            Tool({"container", "create", device, "APP", "CON"});
        }
        Tool({"key", "import", "key1", "APP", "CON", "sign", pki().sm2User.keyPath});
        Tool({"cert", "import", "key1", "APP", "CON", "sign", pki().sm2User.certPath});
        Tool({"key", "gen", "key2", "APP", "CON", "sign"});
        Tool({"key", "gen", "key2", "APP", "CON", "enc"});
    }
    void TearDown() override {
        if (oldDir_.empty()) {
            unsetenv("QUILMARK_SKF_TOKEN_DIR");
        } else {
            setenv("QUILMARK_SKF_TOKEN_DIR", oldDir_.c_str(), 1);
        }
    }

    static const TestPki& pki() { return TestPki::Shared(); }
    std::string Path(const std::string& leaf) const { return folder_.path() + "/" + leaf; }

    // Runs the token tool and expects success.
    std::string Tool(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), QUILMARK_SKF_TOKEN_TOOL);
        ProgramResult run = RunProgram(args, input);
        EXPECT_EQ(0, run.exitCode) << args[1] << " " << args[2] << ": " << run.err;
        return run.out;
    }

    // Connects to `device` and opens APP (and CON); every handle is closed when it goes.
    struct Session {
        const TokenLibrary& lib;
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        HCONTAINER con = nullptr;
        Session(const TokenLibrary& library, const char* device) : lib(library) {
            char name[64], appName[] = "APP", conName[] = "CON";
            std::snprintf(name, sizeof name, "%s", device);
            EXPECT_EQ(SAR_OK, SKF(lib, SKF_ConnectDev)(name, &dev));
            EXPECT_EQ(SAR_OK, SKF(lib, SKF_OpenApplication)(dev, appName, &app));
            EXPECT_EQ(SAR_OK, SKF(lib, SKF_OpenContainer)(app, conName, &con));
        }
        ~Session() {
            if (con) SKF(lib, SKF_CloseContainer)(con);
            if (app) SKF(lib, SKF_CloseApplication)(app);
            if (dev) SKF(lib, SKF_DisConnectDev)(dev);
        }
        ULONG Verify(const char* pin, ULONG* retries) {
            std::string text(pin);
            return SKF(lib, SKF_VerifyPIN)(app, USER_TYPE, text.data(), retries);
        }
    };

    TemporaryFolder folder_{"skf-token"};
    std::string oldDir_;
};

TEST_F(SkfTokenTest, EnumeratesDevicesAsAMultiStringWithTheSizeProtocol) {
    TokenLibrary lib(QUILMARK_SKF_TOKEN_LIBRARY);
    ASSERT_TRUE(lib.loaded()) << dlerror();
    auto enumDev = SKF(lib, SKF_EnumDev);

    ULONG size = 0;
    ASSERT_EQ(SAR_OK, enumDev(TRUE, nullptr, &size));
    EXPECT_EQ(std::string("key1\0key2\0\0", 11).size(), size);
    std::vector<char> list(size);
    ULONG small = size - 1;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, enumDev(TRUE, list.data(), &small));
    EXPECT_EQ(size, small);
    ASSERT_EQ(SAR_OK, enumDev(TRUE, list.data(), &size));
    EXPECT_EQ(std::string("key1\0key2\0\0", 11), std::string(list.data(), size));

    // An unplugged key is listed only when absent devices are asked for too.
    Tool({"device", "unplug", "key2"});
    char buffer[260];
    size = sizeof buffer;
    ASSERT_EQ(SAR_OK, enumDev(TRUE, buffer, &size));
    EXPECT_EQ(std::vector<std::string>{"key1"}, Names(buffer, size));
    size = sizeof buffer;
    ASSERT_EQ(SAR_OK, enumDev(FALSE, buffer, &size));
    EXPECT_EQ((std::vector<std::string>{"key1", "key2"}), Names(buffer, size));
    DEVHANDLE dev = nullptr;
    char key2[] = "key2";
    EXPECT_EQ(SAR_DEVICE_REMOVED, SKF(lib, SKF_ConnectDev)(key2, &dev));

    // No key plugged in: an empty list that still ends properly.
    Tool({"device", "unplug", "key1"});
    size = sizeof buffer;
    ASSERT_EQ(SAR_OK, enumDev(TRUE, buffer, &size));
    EXPECT_TRUE(Names(buffer, size).empty());

    // Applications and containers use the same form.
    Tool({"device", "plug", "key1"});
    Tool({"container", "create", "key1", "APP", "CON2"});
    Session session(lib, "key1");
    size = 0;
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_EnumContainer)(session.app, nullptr, &size));
    std::vector<char> containers(size);
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_EnumContainer)(session.app, containers.data(), &size));
    EXPECT_EQ((std::vector<std::string>{"CON", "CON2"}), Names(containers.data(), size));
    size = sizeof buffer;
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_EnumApplication)(session.dev, buffer, &size));
    EXPECT_EQ(std::vector<std::string>{"APP"}, Names(buffer, size));
}

TEST_F(SkfTokenTest, PinRetryCounterCountsDownPersistsAndLocks) {
    {
        TokenLibrary lib(QUILMARK_SKF_TOKEN_LIBRARY);
        ASSERT_TRUE(lib.loaded()) << dlerror();
        Session session(lib, "key1");
        ULONG retries = 99;
        EXPECT_EQ(SAR_PIN_INCORRECT, session.Verify("000000", &retries));
        EXPECT_EQ(2u, retries);
        // A wrong PIN leaves the application logged out: no signature.
        ECCSIGNATUREBLOB signature;
        BYTE digest[32] = {1};
        EXPECT_EQ(SAR_USER_NOT_LOGGED_IN,
                  SKF(lib, SKF_ECCSignData)(session.con, digest, 32, &signature));
    }
    // The counter is on disk: another process and a fresh load see it.
    EXPECT_NE(std::string::npos, Tool({"pin", "info", "key1", "APP"}).find("user PIN: 2 of 3"));
    {
        TokenLibrary lib(QUILMARK_SKF_TOKEN_LIBRARY);
        Session session(lib, "key1");
        ULONG max = 0, remaining = 0;
        BOOL isDefault = TRUE;
        ASSERT_EQ(SAR_OK,
                  SKF(lib, SKF_GetPINInfo)(session.app, USER_TYPE, &max, &remaining, &isDefault));
        EXPECT_EQ(3u, max);
        EXPECT_EQ(2u, remaining);
        // The right PIN restores the counter.
        ULONG retries = 0;
        EXPECT_EQ(SAR_OK, session.Verify(kUserPin, &retries));
        EXPECT_EQ(3u, retries);
        // Three wrong PINs lock it; then even the right one is refused.
        EXPECT_EQ(SAR_PIN_INCORRECT, session.Verify("1", &retries));
        EXPECT_EQ(SAR_PIN_INCORRECT, session.Verify("2", &retries));
        EXPECT_EQ(SAR_PIN_LOCKED, session.Verify("3", &retries));
        EXPECT_EQ(0u, retries);
        EXPECT_EQ(SAR_PIN_LOCKED, session.Verify(kUserPin, &retries));
        // The administrator unblocks it with a new user PIN.
        char admin[] = "24682468", fresh[] = "777777";
        EXPECT_EQ(SAR_OK, SKF(lib, SKF_UnblockPIN)(session.app, admin, fresh, &retries));
        EXPECT_EQ(SAR_OK, session.Verify("777777", &retries));
    }
    // No clear PIN in the token's files.
    std::string record = ReadFileText(Path("token/key1/APP/application.txt"));
    EXPECT_EQ(std::string::npos, record.find("777777"));
    EXPECT_EQ(std::string::npos, record.find(kAdminPin));
}

// Other accounts read every command line (ps, /proc/PID/cmdline): the tool takes PINs from
// standard input or a file, and refuses one written on the command line without using it.
TEST_F(SkfTokenTest, PinsComeFromStandardInputOrAFileNeverFromTheCommandLine) {
    WriteFileText(Path("new-pin"), "246802\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        bool accepted;
        const char* verifies;  // the user PIN afterwards
    } cases[] = {
        {"literal_pin_set", {"pin", "set", "key2", "APP", "user", "111111"}, "", false, kUserPin},
        {"literal_pin_change",
         {"pin", "change", "key2", "APP", "user", kUserPin, "222222"},
         "",
         false,
         kUserPin},
        {"literal_app_create",
         {"app", "create", "key2", "APP2", "--admin-pin", kAdminPin, "--user-pin", "-"},
         std::string(kUserPin) + "\n",
         false,
         kUserPin},
        {"missing_file",
         {"pin", "set", "key2", "APP", "user", "@" + Path("none")},
         "",
         false,
         kUserPin},
        {"from_a_file",
         {"pin", "set", "key2", "APP", "user", "@" + Path("new-pin")},
         "",
         true,
         "246802"},
        {"change_from_standard_input",
         {"pin", "change", "key2", "APP", "user", "-", "-"},
         "246802\n135791\n",
         true,
         "135791"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), QUILMARK_SKF_TOKEN_TOOL);
        ProgramResult run = RunProgram(args, c.input);
        EXPECT_EQ(run.exitCode == 0, c.accepted) << c.name << ": " << run.err;
        if (!c.accepted) {
            EXPECT_NE(run.err.find("PIN"), std::string::npos) << c.name << ": " << run.err;
        }
        TokenLibrary lib(QUILMARK_SKF_TOKEN_LIBRARY);
        Session session(lib, "key2");
        ULONG retries = 0;
        EXPECT_EQ(SAR_OK, session.Verify(c.verifies, &retries)) << c.name;
    }
    EXPECT_EQ(Tool({"list"}).find("APP2"), std::string::npos);
}

// Signs as the service does: the public key exported from the container, the signer digest
// with the default identity computed by the token, the digest signed by the container's key.
// The openssl command line verifies the signature over the message with the same identity.
TEST_F(SkfTokenTest, SignerDigestSignatureVerifiesWithOpenSsl) {
    TokenLibrary lib(QUILMARK_SKF_TOKEN_LIBRARY);
    ASSERT_TRUE(lib.loaded()) << dlerror();
    const std::string message = "Pay 100.00 CNY to account 6222 0000 1111";

    for (const char* device : {"key1", "key2"}) {
        SCOPED_TRACE(device);
        Session session(lib, device);
        BYTE blobOctets[2048];
        ULONG blobSize = sizeof blobOctets;
        ASSERT_EQ(SAR_OK, SKF(lib, SKF_ExportPublicKey)(session.con, TRUE, blobOctets, &blobSize));
        ASSERT_EQ(sizeof(ECCPUBLICKEYBLOB), blobSize);
        ECCPUBLICKEYBLOB blob;
        std::memcpy(&blob, blobOctets, sizeof blob);
        EXPECT_EQ(256u, blob.BitLen);
        EXPECT_EQ(Octets(32, 0), Octets(blob.XCoordinate, blob.XCoordinate + 32));

        // One-shot (SKF_Digest) and streamed (Update, Final) give the same e.
        HANDLE hash = nullptr;
        Octets id(kDefaultId, kDefaultId + 16);
        ASSERT_EQ(SAR_OK,
                  SKF(lib, SKF_DigestInit)(session.dev, SGD_SM3, &blob, id.data(), 16, &hash));
        Octets data(message.begin(), message.end());
        ULONG size = 0;
        ASSERT_EQ(SAR_OK, SKF(lib, SKF_Digest)(hash, data.data(), data.size(), nullptr, &size));
        ASSERT_EQ(32u, size);
        Octets digest(size);
        ASSERT_EQ(SAR_OK,
                  SKF(lib, SKF_Digest)(hash, data.data(), data.size(), digest.data(), &size));
        HANDLE streamed = nullptr;
        ASSERT_EQ(SAR_OK,
                  SKF(lib, SKF_DigestInit)(session.dev, SGD_SM3, &blob, id.data(), 16, &streamed));
        ASSERT_EQ(SAR_OK, SKF(lib, SKF_DigestUpdate)(streamed, data.data(), 10));
        ASSERT_EQ(SAR_OK, SKF(lib, SKF_DigestUpdate)(streamed, data.data() + 10, data.size() - 10));
        Octets again(32);
        size = 32;
        ASSERT_EQ(SAR_OK, SKF(lib, SKF_DigestFinal)(streamed, again.data(), &size));
        EXPECT_EQ(digest, again);
        EXPECT_EQ(SAR_OK, SKF(lib, SKF_CloseHandle)(hash));

        ULONG retries = 0;
        ASSERT_EQ(SAR_OK, session.Verify(kUserPin, &retries));
        ECCSIGNATUREBLOB signature;
        ASSERT_EQ(SAR_OK, SKF(lib, SKF_ECCSignData)(session.con, digest.data(), 32, &signature));
        EXPECT_EQ(Octets(32, 0), Octets(signature.r, signature.r + 32));

        // DER SEQUENCE { r, s } for openssl.
        ECDSA_SIG* sig = ECDSA_SIG_new();
        ECDSA_SIG_set0(sig, BN_bin2bn(signature.r + 32, 32, nullptr),
                       BN_bin2bn(signature.s + 32, 32, nullptr));
        unsigned char* der = nullptr;
        int derSize = i2d_ECDSA_SIG(sig, &der);
        ECDSA_SIG_free(sig);
        ASSERT_GT(derSize, 0);
        WriteFileText(Path("sig.der"), std::string(reinterpret_cast<char*>(der), derSize));
        OPENSSL_free(der);
        WriteFileText(Path("message.txt"), message);
        Tool({"pubkey", device, "APP", "CON", "sign", Path("pub.pem")});
        auto verify = [&](const std::string& distid) {
            return RunProgram({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", Path("pub.pem"),
                               "-rawin", "-in", Path("message.txt"), "-sigfile", Path("sig.der"),
                               "-digest", "sm3", "-pkeyopt", "distid:" + distid});
        };
        ProgramResult good = verify(kDefaultId);
        EXPECT_EQ(0, good.exitCode) << good.out << good.err;
        // The identity is part of the digest: another one fails.
        EXPECT_NE(0, verify("8765432187654321").exitCode);
    }
}

TEST_F(SkfTokenTest, ExportsTheImportedCertificateWithTheSizeProtocol) {
    TokenLibrary lib(QUILMARK_SKF_TOKEN_LIBRARY);
    ASSERT_TRUE(lib.loaded()) << dlerror();
    Session session(lib, "key1");
    auto exportCert = SKF(lib, SKF_ExportCertificate);
    ULONG size = 0;
    ASSERT_EQ(SAR_OK, exportCert(session.con, TRUE, nullptr, &size));
    ASSERT_EQ(pki().sm2User.der.size(), size);
    Octets cert(size + 1, 0);
    ULONG small = size - 1;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, exportCert(session.con, TRUE, cert.data(), &small));
    ULONG room = size + 1;
    ASSERT_EQ(SAR_OK, exportCert(session.con, TRUE, cert.data(), &room));
    EXPECT_EQ(size, room);
    cert.resize(room);
    EXPECT_EQ(pki().sm2User.der, cert);
    // No encryption certificate in this container.
    EXPECT_EQ(SAR_CERTNOTFOUNTERR, exportCert(session.con, FALSE, nullptr, &size));

    // A certificate imported through the interface (after the PIN) is exported the same.
    ULONG retries = 0;
    ASSERT_EQ(SAR_OK, session.Verify(kUserPin, &retries));
    Octets root = pki().sm2Root.der;
    ASSERT_EQ(SAR_OK,
              SKF(lib, SKF_ImportCertificate)(session.con, FALSE, root.data(), root.size()));
    size = 0;
    ASSERT_EQ(SAR_OK, exportCert(session.con, FALSE, nullptr, &size));
    Octets exported(size);
    ASSERT_EQ(SAR_OK, exportCert(session.con, FALSE, exported.data(), &size));
    EXPECT_EQ(root, exported);
    // Octets that are not one whole certificate are refused.
    root.push_back(0);
    EXPECT_EQ(SAR_INDATAERR,
              SKF(lib, SKF_ImportCertificate)(session.con, FALSE, root.data(), root.size()));
}

TEST_F(SkfTokenTest, HandlesOfADisconnectedDeviceAreRefused) {
    TokenLibrary lib(QUILMARK_SKF_TOKEN_LIBRARY);
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr;
    char key1[] = "key1", appName[] = "APP", conName[] = "CON";
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_ConnectDev)(key1, &dev));
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_OpenApplication)(dev, appName, &app));
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_OpenContainer)(app, conName, &con));
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_DisConnectDev)(dev));
    ULONG size = 0;
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF(lib, SKF_ExportCertificate)(con, TRUE, nullptr, &size));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF(lib, SKF_CloseApplication)(app));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF(lib, SKF_DisConnectDev)(dev));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF(lib, SKF_CloseContainer)(reinterpret_cast<HANDLE>(1)));
}

TEST_F(SkfTokenTest, NamesThatLeaveTheTokenFolderAreRefused) {
    TokenLibrary lib(QUILMARK_SKF_TOKEN_LIBRARY);
    Session session(lib, "key1");
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr;
    char upDevice[] = "../token/key1", dot[] = ".", upContainer[] = "../../../key2/APP";
    EXPECT_NE(SAR_OK, SKF(lib, SKF_ConnectDev)(upDevice, &dev));
    EXPECT_NE(SAR_OK, SKF(lib, SKF_OpenApplication)(session.dev, dot, &app));
    EXPECT_NE(SAR_OK, SKF(lib, SKF_OpenContainer)(session.app, upContainer, &con));
    EXPECT_EQ(nullptr, dev);
    EXPECT_EQ(nullptr, app);
    EXPECT_EQ(nullptr, con);
}

// Applications are made after device authentication: the caller encrypts the token's
// challenge with the device key (SM4-ECB, the challenge padded with zeros to 16 octets).
TEST_F(SkfTokenTest, CreatesApplicationsOnlyAfterDeviceAuthentication) {
    TokenLibrary lib(QUILMARK_SKF_TOKEN_LIBRARY);
    DEVHANDLE dev = nullptr;
    char key2[] = "key2", name[] = "SECOND", admin[] = "88888888", user[] = "666666";
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_ConnectDev)(key2, &dev));
    HAPPLICATION app = nullptr;
    auto create = SKF(lib, SKF_CreateApplication);
    EXPECT_NE(SAR_OK, create(dev, name, admin, 5, user, 5, SECURE_USER_ACCOUNT, &app));

    auto answerFor = [](const BYTE* challenge) {
        BYTE block[16] = {}, answer[16];
        std::memcpy(block, challenge, 8);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int written = 0;
        EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr,
                           reinterpret_cast<const BYTE*>("1234567812345678"), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, answer, &written, block, 16);
        EVP_CIPHER_CTX_free(ctx);
        return Octets(answer, answer + 16);
    };
    BYTE challenge[8];
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_GenRandom)(dev, challenge, 8));
    Octets wrong = answerFor(challenge);
    wrong[0] ^= 1;
    EXPECT_NE(SAR_OK, SKF(lib, SKF_DevAuth)(dev, wrong.data(), 16));
    // A challenge answers once; the right answer to a fresh one authenticates.
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_GenRandom)(dev, challenge, 8));
    Octets right = answerFor(challenge);
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_DevAuth)(dev, right.data(), 16));
    EXPECT_NE(SAR_OK, SKF(lib, SKF_DevAuth)(dev, right.data(), 16));
    ASSERT_EQ(SAR_OK, create(dev, name, admin, 5, user, 5, SECURE_USER_ACCOUNT, &app));
    ULONG retries = 0;
    EXPECT_EQ(SAR_OK, SKF(lib, SKF_VerifyPIN)(app, USER_TYPE, user, &retries));
    EXPECT_EQ(5u, retries);
    SKF(lib, SKF_DisConnectDev)(dev);
    EXPECT_NE(std::string::npos, Tool({"list"}).find("application SECOND"));
}

// A caller built on the standard's header passes a DEVINFO of 294 octets: the token fills
// exactly those, each field at the standard's offset, and not one octet more.
TEST_F(SkfTokenTest, DevInfoFillsTheStandardsPackedStructureAndNothingBeyond) {
    TokenLibrary lib(QUILMARK_SKF_TOKEN_LIBRARY);
    ASSERT_TRUE(lib.loaded()) << dlerror();
    DEVHANDLE dev = nullptr;
    char key1[] = "key1";
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_ConnectDev)(key1, &dev));
    constexpr size_t kGuard = 16, kDevInfo = 294;
    std::vector<uint8_t> buffer(kGuard + kDevInfo + kGuard, 0xA5);
    uint8_t* info = buffer.data() + kGuard;
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_GetDevInfo)(dev, reinterpret_cast<DEVINFO*>(info)));
    SKF(lib, SKF_DisConnectDev)(dev);
    for (size_t i = 0; i < kGuard; ++i) {
        EXPECT_EQ(0xA5, buffer[i]) << "before, at " << i;
        EXPECT_EQ(0xA5, buffer[kGuard + kDevInfo + i]) << "after, at " << i;
    }
    auto ulongAt = [&](size_t offset) {
        return static_cast<uint32_t>(info[offset] | info[offset + 1] << 8 | info[offset + 2] << 16 |
                                     static_cast<uint32_t>(info[offset + 3]) << 24);
    };
    EXPECT_EQ("key1", std::string(reinterpret_cast<const char*>(info + 130)));  // Label
    EXPECT_EQ(16u, std::strlen(reinterpret_cast<const char*>(info + 162)));     // SerialNumber
    EXPECT_EQ(SGD_SMS4_ECB, ulongAt(210));                                      // DevAuthAlgId
    EXPECT_EQ(SGD_SM3 | SGD_SHA1 | SGD_SHA256, ulongAt(206));                   // AlgHashCap
    EXPECT_EQ(1024u, ulongAt(222));                                             // MaxECCBufferSize
    for (size_t i = 230; i < kDevInfo; ++i) EXPECT_EQ(0, info[i]) << "Reserved, at " << i;
}

// A client written from the standard alone, with its own packed structures, lists the
// devices, reads DEVINFO, authenticates with the device key, logs in and signs; the openssl
// command line verifies the signature with the certificate's key.
TEST_F(SkfTokenTest, AClientBuiltOnTheStandardsStructuresListsOpensAndSigns) {
    const std::string message = "pay 100.00 CNY";
    ProgramResult run = RunProgram({QUILMARK_SKF_STANDARD_CLIENT, QUILMARK_SKF_TOKEN_LIBRARY, "APP",
                                    "CON", kUserPin, message, Path("client-sig.der")});
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("label=key1 DevAuthAlgId=0x401")) << run.out;
    ProgramResult key =
        RunProgram({"openssl", "x509", "-in", pki().sm2User.certPath, "-noout", "-pubkey"});
    ASSERT_EQ(0, key.exitCode) << key.err;
    WriteFileText(Path("client-pub.pem"), key.out);
    WriteFileText(Path("client-message.txt"), message);
    ProgramResult verified =
        RunProgram({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", Path("client-pub.pem"),
                    "-rawin", "-in", Path("client-message.txt"), "-sigfile", Path("client-sig.der"),
                    "-digest", "sm3", "-pkeyopt", std::string("distid:") + kDefaultId});
    EXPECT_EQ(0, verified.exitCode) << verified.out << verified.err;
}

// The files below the token folder that are no object of the token: what a change left over.
std::vector<std::string> Leftovers(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name.rfind(".del-", 0) == 0) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// Where a change of the data object is killed, and whether the object existed before.
struct KillPoint {
    const char* name;
    const char* point;   // QUILMARK_SKF_TOKEN_CRASH_AT
    const char* action;  // "write" or "delete"
};

void PrintTo(const KillPoint& kill, std::ostream* out) {
    *out << kill.name;
}

class SkfTokenKillTest : public SkfTokenTest, public ::testing::WithParamInterface<KillPoint> {};

// A kill -9 between two steps of a change leaves the object whole or absent, never half of it:
// after the restart it can be read, written again and deleted, and nothing temporary remains.
TEST_P(SkfTokenKillTest, LeavesTheDataObjectWholeOrAbsent) {
    const KillPoint& kill = GetParam();
    WriteFileText(Path("old"), "the older text");
    WriteFileText(Path("new"), std::string(3000, 'n'));
    Tool({"file", "write", "key1", "APP", "MerovantData", Path("old")});
    std::vector<std::string> killed = {"env",
                                       std::string("QUILMARK_SKF_TOKEN_CRASH_AT=") + kill.point,
                                       QUILMARK_SKF_TOKEN_TOOL,
                                       "file",
                                       kill.action,
                                       "key1",
                                       "APP",
                                       "MerovantData"};
    if (std::string(kill.action) == "write") killed.push_back(Path("new"));
    ProgramResult run = RunProgram(killed);
    ASSERT_EQ(-1, run.exitCode) << "not killed at " << kill.point << ": " << run.err;

    // The restart: opening the store clears what the killed process left.
    std::string listing = Tool({"list"});
    EXPECT_EQ(std::string::npos, listing.find("half-made")) << listing;
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(Path("token")));
    // Every kill point lies after the older object went and before the new one came in.
    EXPECT_EQ(std::string::npos, listing.find("file MerovantData")) << listing;
    EXPECT_NE(0,
              RunProgram({QUILMARK_SKF_TOKEN_TOOL, "file", "read", "key1", "APP", "MerovantData"})
                  .exitCode);

    Tool({"file", "write", "key1", "APP", "MerovantData", Path("new")});
    EXPECT_EQ(std::string(3000, 'n'), Tool({"file", "read", "key1", "APP", "MerovantData"}));
    Tool({"file", "delete", "key1", "APP", "MerovantData"});
    EXPECT_EQ(std::string::npos, Tool({"list"}).find("MerovantData"));
}

INSTANTIATE_TEST_SUITE_P(
    Points, SkfTokenKillTest,
    ::testing::Values(KillPoint{"RemovingTheOlderObject", "object-detached", "delete"},
                      KillPoint{"ReplacingBeforeTheOlderIsRemoved", "object-detached", "write"},
                      KillPoint{"CreatingBetweenDataAndAttributes", "file-data-written", "write"},
                      KillPoint{"CreatingBeforeTheRenameIn", "object-filled", "write"}),
    [](const ::testing::TestParamInfo<KillPoint>& info) { return info.param.name; });

// What a crash left under an older token (a key's temporary file, a data object without its
// attributes) goes or can be removed: the temporary file at the next opening, the half-made
// object by SKF_DeleteFile, after which the object is made afresh.
TEST_F(SkfTokenTest, StaleTemporariesGoAndAHalfMadeObjectCanBeDeleted) {
    const std::string app = Path("token/key2/APP");
    Tool({"container", "create", "key2", "APP", "EMPTY"});
    WriteFileText(app + "/containers/EMPTY/sign.key.pem.tmp-4242-17", "-----BEGIN PRIVATE KEY");
    std::filesystem::create_directories(app + "/files/MerovantData");
    WriteFileText(app + "/files/MerovantData/data", "half");

    TokenLibrary lib(QUILMARK_SKF_TOKEN_LIBRARY);
    Session session(lib, "key2");
    EXPECT_EQ(std::vector<std::string>{}, Leftovers(Path("token")));
    char name[] = "MerovantData";
    FILEATTRIBUTE info{};
    EXPECT_EQ(SAR_FILE_NOT_EXIST, SKF(lib, SKF_GetFileInfo)(session.app, name, &info));
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, SKF(lib, SKF_DeleteFile)(session.app, name));
    ULONG retries = 0;
    ASSERT_EQ(SAR_OK, session.Verify(kUserPin, &retries));
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_DeleteFile)(session.app, name));
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_CreateFile)(session.app, name, 4, SECURE_USER_ACCOUNT,
                                               SECURE_USER_ACCOUNT));
    BYTE data[] = "full";
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_WriteFile)(session.app, name, 0, data, 4));
    BYTE back[8] = {};
    ULONG size = sizeof back;
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_ReadFile)(session.app, name, 0, 4, back, &size));
    EXPECT_EQ("full", std::string(reinterpret_cast<char*>(back), size));
}

TEST_F(SkfTokenTest, EncryptionKeyDecryptsWhatItsPublicKeyEncrypted) {
    TokenLibrary lib(QUILMARK_SKF_TOKEN_LIBRARY);
    Session session(lib, "key2");
    ECCPUBLICKEYBLOB encKey;
    ULONG size = sizeof encKey;
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_ExportPublicKey)(session.con, FALSE,
                                                    reinterpret_cast<BYTE*>(&encKey), &size));
    Octets plain = {'s', 'e', 's', 's', 'i', 'o', 'n', ' ', 'k', 'e', 'y', ' ', '1', '2', '3', '4'};
    std::vector<uint8_t> room(sizeof(ECCCIPHERBLOB) + plain.size());
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(room.data());
    ASSERT_EQ(SAR_OK, SKF(lib, SKF_ExtECCEncrypt)(session.dev, &encKey, plain.data(), plain.size(),
                                                  cipher));
    EXPECT_EQ(plain.size(), cipher->CipherLen);
    Octets decrypted(plain.size());
    size = decrypted.size();
    auto decrypt = SKF(lib, SKF_ECCDecrypt);
    EXPECT_EQ(SAR_USER_NOT_LOGGED_IN, decrypt(session.con, cipher, decrypted.data(), &size));
    ULONG retries = 0;
    ASSERT_EQ(SAR_OK, session.Verify(kUserPin, &retries));
    ASSERT_EQ(SAR_OK, decrypt(session.con, cipher, decrypted.data(), &size));
    EXPECT_EQ(plain, decrypted);
    // A changed C3 (the hash) is detected.
    cipher->HASH[0] ^= 1;
    EXPECT_EQ(SAR_INDATAERR, decrypt(session.con, cipher, decrypted.data(), &size));
}

struct VariantCase {
    const char* name;
    const char* path;
    const char* missing;  // the loader name the variant lacks
    const char* extra;    // a name it exports instead, or null
};

// Printed by its name, so that test lists never show the case's pointers.
void PrintTo(const VariantCase& variant, std::ostream* out) {
    *out << variant.name;
}

class SkfTokenVariantTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(SkfTokenVariantTest, ExportsEveryLoaderNameButItsOwnGap) {
    const VariantCase& variant = GetParam();
    TokenLibrary lib(variant.path);
    ASSERT_TRUE(lib.loaded()) << dlerror();
    std::vector<const char*> names(std::begin(kRequiredNames), std::end(kRequiredNames));
    names.insert(names.end(), std::begin(kOptionalNames), std::end(kOptionalNames));
    for (const char* name : names) {
        bool expected = variant.missing == nullptr || std::strcmp(name, variant.missing) != 0;
        EXPECT_EQ(expected, lib.Has(name)) << name;
    }
    if (variant.extra) {
        EXPECT_TRUE(lib.Has(variant.extra)) << variant.extra;
    }
    // Only the SKF interface is exported: no helper of the token leaks out.
    ProgramResult symbols = RunProgram({"nm", "-D", "--defined-only", variant.path});
    ASSERT_EQ(0, symbols.exitCode) << symbols.err;
    std::istringstream lines(symbols.out);
    std::string address, type, name;
    while (lines >> address >> type >> name) {
        EXPECT_EQ(0u, name.rfind("SKF_", 0)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, SkfTokenVariantTest,
    ::testing::Values(VariantCase{"Complete", QUILMARK_SKF_TOKEN_LIBRARY, nullptr, nullptr},
                      VariantCase{"NoCloseHandle", QUILMARK_SKF_TOKEN_NO_CLOSEHANDLE_LIBRARY,
                                  "SKF_CloseHandle", nullptr},
                      VariantCase{"DisconnectSpelling",
                                  QUILMARK_SKF_TOKEN_DISCONNECT_SPELLING_LIBRARY,
                                  "SKF_DisConnectDev", "SKF_DisconnectDev"},
                      VariantCase{"NoEccDecrypt", QUILMARK_SKF_TOKEN_NO_ECCDECRYPT_LIBRARY,
                                  "SKF_ECCDecrypt", nullptr}),
    [](const ::testing::TestParamInfo<VariantCase>& info) { return info.param.name; });

}  // namespace
