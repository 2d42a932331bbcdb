// The SKF interface of the software token. State on disk comes from token_store; what lives
// only while a caller holds handles (connections, open applications and containers, login
// states, hash and session-key objects) lives in the handle table below.

#include "testing/skf_token/skf_functions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "testing/skf_token/token_crypto.h"
#include "testing/skf_token/token_store.h"

namespace quilmark::skftoken {

namespace crypt = platform::crypt;

namespace {

// The login state of one open application, shared with the containers opened through it.
struct LoginState {
    // Set or cleared by SKF_VerifyPIN for any PIN type other than ADMIN_TYPE, and read by
    // container, key and file calls through RightsAllow or direct checks; SKF_ClearSecureState
    // resets it together with admin.
    bool user = false;
    // Set or cleared only by SKF_VerifyPIN with ADMIN_TYPE; among the rights checks it counts only
    // where RightsAllow sees SECURE_ADM_ACCOUNT.
    bool admin = false;
};

// One connection made by SKF_ConnectDev; several handles may name the same device, and each keeps
// its own challenge and authentication flag.
struct DeviceObject {
    // The store's device name; every resolve asks the store again whether this name is present, so
    // an unplugged device fails with SAR_DEVICE_REMOVED while its handle stays in the table.
    std::string name;
    Octets challenge;  // the last SKF_GenRandom output, for SKF_DevAuth
    // Becomes true only after a matching SKF_DevAuth on this handle and false after a failed one;
    // SKF_ChangeDevAuthKey, SKF_CreateApplication and SKF_DeleteApplication require it.
    bool authenticated = false;
};

// An open application; its handle id becomes the `app` of containers opened through it.
struct AppObject {
    // Handle id of the device connection; RemoveOwned in DisconnectDevice matches on it, and
    // ResolveApp turns it back into a handle to recheck the device.
    uintptr_t device = 0;
    // The application folder as given by Store::AppPath; file, PIN and container calls pass it to
    // the store.
    fs::path path;
    // Each SKF_OpenApplication or SKF_CreateApplication makes a fresh state, so two handles on the
    // same application log in separately, while containers opened through one handle share its
    // state.
    std::shared_ptr<LoginState> login;
};

// An open container; it keeps both the device id and the application id so that either close
// removes it.
struct ContainerObject {
    uintptr_t device = 0;
    // Handle id of the application it was opened through; SKF_CloseApplication removes the
    // container by this field.
    uintptr_t app = 0;
    // The container folder; ResolveContainer fails once this folder is gone, for instance after
    // SKF_DeleteContainer through any handle.
    fs::path path;
    std::shared_ptr<LoginState> login;
};

// A running digest created by SKF_DigestInit and owned by the device connection.
struct HashObject {
    uintptr_t device = 0;
    // Owns the OpenSSL digest context; the pointer type frees it when the object leaves the table.
    crypt::EvpMdCtxPtr ctx;
    // Digest length taken from EVP_MD_get_size, used to answer size queries and to check the
    // caller's buffer before finalising.
    size_t size = 0;
    // Set by FinishHash before EVP_DigestFinal_ex; afterwards every digest call on the handle
    // returns SAR_HASHOBJERR.
    bool finished = false;
};

// A session key from SKF_SetSymmKey, SKF_ImportSessionKey or SKF_ECCExportSessionKey, owned by the
// device connection only.
struct KeyObject {
    uintptr_t device = 0;
    // The 16 raw SM4 key octets.
    Octets key;
    // SGD_SMS4_ECB or SGD_SMS4_CBC, since each creator checks IsSm4 first; CipherInit and
    // CipherWhole pick CBC only for SGD_SMS4_CBC.
    ULONG algorithm = 0;
    // Set by EncryptInit / DecryptInit.
    crypt::OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> ctx;
    // Copy of the last Init parameters; CipherWhole reads PaddingType and IV from here rather than
    // from the context.
    BLOCKCIPHERPARAM param{};
    // Direction chosen by the last Init; an Encrypt call after DecryptInit, or the reverse,
    // returns SAR_NOTINITIALIZEERR.
    bool encrypt = false;
    // True from a successful Init until a final step (successful or not) or a successful one-shot
    // call; a new Init is needed after that.
    bool initialised = false;
};

using Object = std::variant<DeviceObject, AppObject, ContainerObject, HashObject, KeyObject>;

// Held for the whole body of every call that reads or changes the table, and around OpenStore, so
// store I/O is also serialised.
std::mutex tableMutex;
// A std::map keyed by handle id: inserting or erasing one entry leaves pointers to the others
// valid, which the Find results rely on within a call.
std::map<uintptr_t, Object> table;
// Incremented before each use, so the first handle is 0x5001 and no id is handed out twice in a
// process.
uintptr_t nextHandle = 0x5000;

// Callers hold tableMutex; the fresh id makes the emplace always insert.
HANDLE AddObject(Object object) {
    uintptr_t id = ++nextHandle;
    table.emplace(id, std::move(object));
    return reinterpret_cast<HANDLE>(id);
}

// Returns null both for an unknown handle and for a handle of another kind, so a container handle
// passed as an application gives SAR_INVALIDHANDLEERR.
template <class T>
T* Find(HANDLE handle) {
    auto it = table.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.end()) return nullptr;
    return std::get_if<T>(&it->second);
}

uintptr_t Id(HANDLE handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

// Removes every object whose field `owner` names `id`.
void RemoveOwned(uintptr_t id) {
    // erase returns the next iterator, so the loop advances by either branch without using an
    // erased iterator.
    for (auto it = table.begin(); it != table.end();) {
        bool owned = std::visit(
            [id](auto& object) {
                // Only ContainerObject has `app`; a match there removes containers of a closing
                // application.
                if constexpr (requires { object.app; }) {
                    if (object.app == id) return true;
                }
                // Every kind but DeviceObject has `device`, so disconnecting removes applications,
                // containers, hashes and keys of that connection in one pass; the device entry
                // itself falls to return false.
                if constexpr (requires { object.device; }) {
                    return object.device == id;
                }
                return false;
            },
            it->second);
        // One level is enough: children of an application also carry its device id, and containers
        // are the only objects naming an application.
        it = owned ? table.erase(it) : std::next(it);
    }
}

// The store of QUILMARK_SKF_TOKEN_DIR. The first opening of a folder in this process clears
// what an interrupted process left there. Called with tableMutex held.
std::optional<Store> OpenStore() {
    // Roots already cleared in this process; tableMutex, held by every caller, guards the set.
    static std::set<fs::path> cleared;
    // With no root, TOKEN_ENTER callers return SAR_NOTINITIALIZEERR and SKF_EnumDev reports an
    // empty list.
    auto root = StoreRootFromEnvironment();
    if (!root) return std::nullopt;
    Store store(*root);
    // insert().second is true only the first time a root is seen, so RemoveStaleWork runs once per
    // folder per process.
    if (cleared.insert(*root).second) store.RemoveStaleWork();
    return store;
}

// A null pointer reads as an empty name; strnlen stops at 4096 octets, so an unterminated string
// is read no further and a longer text is cut to 4096.
std::string_view Text(const char* text) {
    return text == nullptr ? std::string_view() : std::string_view(text, strnlen(text, 4096));
}

// A device handle whose device is still plugged in.
ULONG ResolveDevice(DEVHANDLE handle, DeviceObject** out, Store* store) {
    DeviceObject* device = Find<DeviceObject>(handle);
    if (device == nullptr) return SAR_INVALIDHANDLEERR;
    // The handle stays in the table: if the device comes back, the same handle resolves again.
    if (!store->DevicePresent(device->name)) return SAR_DEVICE_REMOVED;
    *out = device;
    return SAR_OK;
}

ULONG ResolveApp(HAPPLICATION handle, AppObject** out, Store* store) {
    AppObject* app = Find<AppObject>(handle);
    if (app == nullptr) return SAR_INVALIDHANDLEERR;
    DeviceObject* device = nullptr;
    // An application whose device connection was closed is gone as well (RemoveOwned), so this
    // mainly catches an unplugged device.
    if (ULONG result = ResolveDevice(reinterpret_cast<HANDLE>(app->device), &device, store)) {
        return result;
    }
    *out = app;
    return SAR_OK;
}

ULONG ResolveContainer(HCONTAINER handle, ContainerObject** out, Store* store) {
    ContainerObject* container = Find<ContainerObject>(handle);
    if (container == nullptr) return SAR_INVALIDHANDLEERR;
    DeviceObject* device = nullptr;
    if (ULONG result = ResolveDevice(reinterpret_cast<HANDLE>(container->device), &device, store)) {
        return result;
    }
    // Checked on every use because another handle may have deleted the container folder since this
    // one was opened.
    if (!fs::is_directory(container->path)) return SAR_INVALIDHANDLEERR;
    *out = container;
    return SAR_OK;
}

// The multi-string of `names` with the size protocol: a null buffer asks for the size.
ULONG WriteNameList(const std::vector<std::string>& names, LPSTR out, ULONG* size) {
    if (size == nullptr) return SAR_INVALIDPARAMERR;
    std::string list;
    for (const auto& name : names) list += name + '\0';
    list += '\0';
    if (names.empty()) list += '\0';  // "\0\0": no name, then the end of the list
    // The required size is reported both on a size query and on a short buffer, so callers may
    // retry with *size as given back.
    ULONG needed = static_cast<ULONG>(list.size());
    if (out == nullptr) {
        *size = needed;
        return SAR_OK;
    }
    // Nothing is written when the buffer is short; only *size changes.
    if (*size < needed) {
        *size = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, list.data(), list.size());
    *size = needed;
    return SAR_OK;
}

// Copies `data` into a caller's buffer with the size protocol.
ULONG WriteOctets(const uint8_t* data, size_t dataSize, BYTE* out, ULONG* size) {
    if (size == nullptr) return SAR_INVALIDPARAMERR;
    // Same protocol as WriteNameList: null out asks for the size, a short buffer gives
    // SAR_BUFFER_TOO_SMALL with the needed size.
    ULONG needed = static_cast<ULONG>(dataSize);
    if (out == nullptr) {
        *size = needed;
        return SAR_OK;
    }
    if (*size < needed) {
        *size = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    // Skipped for empty data so a null data pointer is never passed to memcpy.
    if (dataSize != 0) std::memcpy(out, data, dataSize);
    *size = needed;
    return SAR_OK;
}

// SECURE_ANYONE_ACCOUNT must match exactly; other values are tested bit by bit, so a rights value
// with both user and admin bits admits either login.
bool RightsAllow(ULONG rights, const LoginState& login) {
    if (rights == SECURE_ANYONE_ACCOUNT) return true;
    if ((rights & SECURE_USER_ACCOUNT) != 0 && login.user) return true;
    return (rights & SECURE_ADM_ACCOUNT) != 0 && login.admin;
}

// Any nonzero BOOL selects the signing key or certificate.
KeyUse UseOf(BOOL signFlag) {
    return signFlag ? KeyUse::kSign : KeyUse::kEnc;
}

bool IsSm4(ULONG algorithm) {
    return algorithm == SGD_SMS4_ECB || algorithm == SGD_SMS4_CBC;
}

// The key records only the device id, so SKF_DisconnectDev removes it while closing the container
// or application that produced it does not.
ULONG NewSessionKey(uintptr_t device, const Octets& key, ULONG algorithm, HANDLE* out) {
    KeyObject object;
    object.device = device;
    object.key = key;
    object.algorithm = algorithm;
    *out = AddObject(std::move(object));
    return SAR_OK;
}

// Runs an exported function's body; no exception crosses the C interface.
template <class Body>
ULONG Guarded(Body&& body) noexcept {
    // Catches C++ exceptions from the body, such as allocation failures in std::vector or
    // std::string, and maps them to SKF result codes.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return SAR_MEMORYERR;
    } catch (...) {
        return SAR_FAIL;
    }
}

// The cipher octets that the caller's blob promises: bounded so that a forged CipherLen is not
// read far past any sane allocation.
constexpr size_t kMaxCipher = 1024;

}  // namespace

// Removes the objects made through the connection before the device itself; the store is not
// opened, so this works even when the token folder is unset.
ULONG DisconnectDevice(DEVHANDLE hDev) {
    std::lock_guard lock(tableMutex);
    if (Find<DeviceObject>(hDev) == nullptr) return SAR_INVALIDHANDLEERR;
    RemoveOwned(Id(hDev));
    table.erase(Id(hDev));
    return SAR_OK;
}

// Only hash and session-key handles are accepted; devices, applications and containers have their
// own close calls.
ULONG CloseObjectHandle(HANDLE hHandle) {
    std::lock_guard lock(tableMutex);
    if (Find<HashObject>(hHandle) == nullptr && Find<KeyObject>(hHandle) == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    table.erase(Id(hHandle));
    return SAR_OK;
}

// Decrypts an SM2 cipher blob with the container's encryption key after a user login on the
// application it was opened through.
ULONG DecryptWithContainer(HCONTAINER hContainer, PECCCIPHERBLOB pCipherText, BYTE* pbPlainText,
                           ULONG* pulPlainTextLen) {
    std::lock_guard lock(tableMutex);
    auto store = OpenStore();
    if (!store) return SAR_NOTINITIALIZEERR;
    ContainerObject* container = nullptr;
    if (ULONG result = ResolveContainer(hContainer, &container, &*store)) return result;
    if (pCipherText == nullptr || pulPlainTextLen == nullptr) return SAR_INVALIDPARAMERR;
    // The login is checked before the size query, so even asking for the size needs a user login.
    if (!container->login->user) return SAR_USER_NOT_LOGGED_IN;
    // The size query answers with the blob's CipherLen, the length of the SM2 ciphertext body,
    // which equals the plaintext length.
    if (pbPlainText == nullptr) {
        *pulPlainTextLen = pCipherText->CipherLen;
        return SAR_OK;
    }
    auto key = store->LoadKey(container->path, KeyUse::kEnc);
    if (!key) return SAR_KEYNOTFOUNTERR;
    // The cipher length read from the blob is bounded by kMaxCipher; a blob the parser rejects
    // gives SAR_INDATAERR.
    auto ciphertext = FromCipherBlob(*pCipherText, kMaxCipher);
    if (!ciphertext) return SAR_INDATAERR;
    auto plain = Sm2Decrypt(key.get(), *ciphertext);
    if (!plain) return SAR_INDATAERR;
    return WriteOctets(plain->data(), plain->size(), pbPlainText, pulPlainTextLen);
}

}  // namespace quilmark::skftoken

using namespace quilmark::skftoken;

// Takes the table lock, opens the store and binds it as `store`; it declares `lock`, so a body
// using it must not take the mutex again, and it must come first so the early return happens under
// the lock.
#define TOKEN_ENTER                           \
    std::lock_guard lock(tableMutex);         \
    auto opened = OpenStore();                \
    if (!opened) return SAR_NOTINITIALIZEERR; \
    Store& store = *opened

// ---- Device management ------------------------------------------------------------------

ULONG DEVAPI SKF_WaitForDevEvent(LPSTR, ULONG*, ULONG*) {
    // Device events are not offered; this and the cancel call return SAR_NOTSUPPORTYETERR at once.
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_CancelWaitForDevEvent(void) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
    // Does not use TOKEN_ENTER: a missing token folder is not an error here but an empty device
    // list.
    return Guarded([&]() -> ULONG {
        std::lock_guard lock(tableMutex);
        auto store = OpenStore();
        // Without a token folder no key is plugged in.
        std::vector<std::string> devices =
            store ? store->Devices(bPresent != FALSE) : std::vector<std::string>{};
        return WriteNameList(devices, szNameList, pulSize);
    });
}

ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        if (phDev == nullptr) return SAR_INVALIDPARAMERR;
        std::string name(Text(szName));
        // An unknown name is a bad parameter, while a known but absent device gives
        // SAR_DEVICE_REMOVED.
        if (!store.DeviceExists(name)) return SAR_INVALIDPARAMERR;
        if (!store.DevicePresent(name)) return SAR_DEVICE_REMOVED;
        // A new connection starts with no challenge and without device authentication, even if
        // another handle to the same device is authenticated.
        DeviceObject device;
        device.name = name;
        *phDev = AddObject(std::move(device));
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        if (pulDevState == nullptr) return SAR_INVALIDPARAMERR;
        *pulDevState = store.DevicePresent(Text(szDevName)) ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        // Returns the store's result code directly.
        return store.SetDeviceLabel(device->name, Text(szLabel));
    });
}

ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        if (pDevInfo == nullptr) return SAR_INVALIDPARAMERR;
        auto record = store.DeviceRecord(device->name);
        // A present device whose record cannot be read gives SAR_FILEERR.
        if (!record) return SAR_FILEERR;
        DEVINFO info{};
        info.Version = {1, 0};
        // snprintf cuts each text to the field size and always terminates it.
        std::snprintf(info.Manufacturer, sizeof info.Manufacturer, "%s", "Orvex Quilmark");
        std::snprintf(info.Issuer, sizeof info.Issuer, "%s", "Orvex Quilmark software token");
        std::snprintf(info.Label, sizeof info.Label, "%s", (*record)["label"].c_str());
        std::snprintf(info.SerialNumber, sizeof info.SerialNumber, "%s",
                      (*record)["serial"].c_str());
        info.HWVersion = {1, 0};
        info.FirmwareVersion = {1, 0};
        // The capability bits list what this file implements: SM4 ECB and CBC session keys, SM2
        // signing and encryption, and the three digests DigestInit accepts.
        info.AlgSymCap = SGD_SMS4_ECB | SGD_SMS4_CBC;
        info.AlgAsymCap = SGD_SM2_1 | SGD_SM2_3;
        info.AlgHashCap = SGD_SM3 | SGD_SHA1 | SGD_SHA256;
        // Matches SKF_DevAuth, which answers the challenge with SM4 in ECB mode.
        info.DevAuthAlgId = SGD_SMS4_ECB;
        // Fixed figures; no space is measured.
        info.TotalSpace = 1u << 20;
        info.FreeSpace = 1u << 20;
        // The same kMaxCipher bound that SKF_ExtECCEncrypt enforces and the cipher blob parsing
        // applies.
        info.MaxECCBufferSize = kMaxCipher;
        info.MaxBufferSize = 1u << 16;
        *pDevInfo = info;
        return SAR_OK;
    });
}

// Only checks that the device handle resolves; no lock beyond the table mutex is taken, and
// SKF_UnlockDev does the same.
ULONG DEVAPI SKF_LockDev(DEVHANDLE hDev, ULONG) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        return ResolveDevice(hDev, &device, &store);
    });
}

ULONG DEVAPI SKF_UnlockDev(DEVHANDLE hDev) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        return ResolveDevice(hDev, &device, &store);
    });
}

// Raw command exchange is not offered.
ULONG DEVAPI SKF_Transmit(DEVHANDLE, BYTE*, ULONG, BYTE*, ULONG*) {
    return SAR_NOTSUPPORTYETERR;
}

// ---- Access control ---------------------------------------------------------------------

ULONG DEVAPI SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen) {
    // Changing the device key needs a prior successful SKF_DevAuth on this same handle and exactly
    // 16 key octets.
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        if (pbKeyValue == nullptr || ulKeyLen != 16) return SAR_INVALIDPARAMERR;
        if (!device->authenticated) return SAR_USER_NOT_LOGGED_IN;
        return store.SetDeviceAuthKey(device->name, {pbKeyValue, ulKeyLen});
    });
}

// The caller proves the device key by returning SM4-ECB(key, challenge padded with zeros to
// 16 octets), the challenge being the last SKF_GenRandom output on this handle.
ULONG DEVAPI SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        if (pbAuthData == nullptr || ulLen != 16) return SAR_INVALIDPARAMERR;
        // Without a preceding SKF_GenRandom on this handle there is nothing to answer, so the call
        // fails.
        if (device->challenge.empty()) return SAR_FAIL;
        auto record = store.DeviceRecord(device->name);
        if (!record) return SAR_FILEERR;
        // The stored device key is hex text; anything that does not decode to 16 octets is a file
        // error.
        auto key = FromHex((*record)["auth_key"]);
        if (!key || key->size() != 16) return SAR_FILEERR;
        // A shorter challenge is padded with zeros and a longer one cut to 16 octets: an 8-octet
        // SKF_GenRandom gives those 8 octets followed by 8 zeros.
        Octets block(16, 0);
        std::copy_n(device->challenge.begin(), std::min<size_t>(16, device->challenge.size()),
                    block.begin());
        // Cleared before the comparison, so a wrong answer also spends the challenge and a retry
        // needs a new SKF_GenRandom.
        device->challenge.clear();  // one answer per challenge
        // Encrypt, ECB, no padding, no IV: one 16-octet block out for the 16-octet block in.
        auto expected = Sm4Crypt(true, false, false, *key, {}, block);
        // CRYPTO_memcmp takes the same time wherever the octets differ.
        if (!expected || CRYPTO_memcmp(expected->data(), pbAuthData, 16) != 0) {
            // A failed attempt also drops authentication gained earlier on this handle.
            device->authenticated = false;
            return SAR_FAIL;
        }
        device->authenticated = true;
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin,
                           LPSTR szNewPin, ULONG* pulRetryCount) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        if (szOldPin == nullptr || szNewPin == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t remaining = 0;
        // No login is needed here; the store checks the old PIN and keeps the retry count.
        ULONG result =
            store.ChangePin(app->path, ulPINType, Text(szOldPin), Text(szNewPin), &remaining);
        // The remaining count is passed back on failure too, when the caller gives a place for it.
        if (pulRetryCount) *pulRetryCount = remaining;
        return result;
    });
}

ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                            ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        PinInfo info;
        // Each output pointer is optional; the store's error is returned before any of them is
        // written.
        if (ULONG result = store.GetPinInfo(app->path, ulPINType, &info)) return result;
        if (pulMaxRetryCount) *pulMaxRetryCount = info.maxRetries;
        if (pulRemainRetryCount) *pulRemainRetryCount = info.remaining;
        if (pbDefaultPin) *pbDefaultPin = info.isDefault ? TRUE : FALSE;
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN,
                           ULONG* pulRetryCount) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        if (szPIN == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t remaining = 0;
        // The store checks the PIN and its retry counter; the login flags live only in this
        // process.
        ULONG result = store.VerifyPin(app->path, ulPINType, Text(szPIN), &remaining);
        if (pulRetryCount) *pulRetryCount = remaining;
        // Any PIN type other than ADMIN_TYPE sets the user flag.
        bool& state = ulPINType == ADMIN_TYPE ? app->login->admin : app->login->user;
        // A failed verification clears the flag, logging that role out of this handle and of every
        // container opened through it.
        state = result == SAR_OK;
        return result;
    });
}

ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                            ULONG* pulRetryCount) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        if (szAdminPIN == nullptr || szNewUserPIN == nullptr) return SAR_INVALIDPARAMERR;
        uint32_t remaining = 0;
        // The store checks the admin PIN and sets the new user PIN; the login flags are left
        // unchanged here.
        ULONG result =
            store.UnblockPin(app->path, Text(szAdminPIN), Text(szNewUserPIN), &remaining);
        if (pulRetryCount) *pulRetryCount = remaining;
        return result;
    });
}

ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        *app->login = LoginState{};
        return SAR_OK;
    });
}

// ---- Application management -------------------------------------------------------------

ULONG DEVAPI SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                                   DWORD dwAdminPinRetryCount, LPSTR szUserPin,
                                   DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                   HAPPLICATION* phApplication) {
    // Creating an application needs device authentication; the new handle starts logged out even
    // though both PINs were just set.
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        if (phApplication == nullptr || szAdminPin == nullptr || szUserPin == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        if (!device->authenticated) return SAR_USER_NOT_LOGGED_IN;
        std::string name(Text(szAppName));
        // The store creates the application and returns an error for a bad or duplicate name;
        // nothing enters the table unless this succeeds.
        if (ULONG result =
                store.CreateApplication(device->name, name, Text(szAdminPin), dwAdminPinRetryCount,
                                        Text(szUserPin), dwUserPinRetryCount, dwCreateFileRights)) {
            return result;
        }
        AppObject app;
        app.device = Id(hDev);
        app.path = store.AppPath(device->name, name);
        app.login = std::make_shared<LoginState>();
        *phApplication = AddObject(std::move(app));
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        // The store's list for this device, in the multi-string form of WriteNameList.
        return WriteNameList(store.Applications(device->name), szAppName, pulSize);
    });
}

ULONG DEVAPI SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        // Deleting needs device authentication on this handle; the name is passed as read, cut at
        // 4096 octets.
        if (!device->authenticated) return SAR_USER_NOT_LOGGED_IN;
        return store.DeleteApplication(device->name, Text(szAppName));
    });
}

ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        if (phApplication == nullptr) return SAR_INVALIDPARAMERR;
        std::string name(Text(szAppName));
        auto apps = store.Applications(device->name);
        // The name must match an entry of the store's list exactly.
        if (std::find(apps.begin(), apps.end(), name) == apps.end()) {
            return SAR_APPLICATION_NOT_EXISTS;
        }
        AppObject app;
        app.device = Id(hDev);
        app.path = store.AppPath(device->name, name);
        // A fresh login state: opening the same application twice gives two handles that log in
        // separately.
        app.login = std::make_shared<LoginState>();
        *phApplication = AddObject(std::move(app));
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication) {
    return Guarded([&]() -> ULONG {
        // Does not open the store, so closing works after the device is gone; containers opened
        // through this handle go with it, while hashes and keys belong to the device and stay.
        std::lock_guard lock(tableMutex);
        if (Find<AppObject>(hApplication) == nullptr) return SAR_INVALIDHANDLEERR;
        RemoveOwned(Id(hApplication));
        table.erase(Id(hApplication));
        return SAR_OK;
    });
}

// ---- File management --------------------------------------------------------------------

namespace {

// The login may create files in the application (its file rights).
ULONG MayCreateFiles(const AppObject& app) {
    // Reads the application's record file to find its create rights; a missing record means the
    // application is gone.
    auto record = ReadRecord(app.path / "application.txt");
    if (!record) return SAR_APPLICATION_NOT_EXISTS;
    // file_rights is stored as decimal text.
    ULONG rights = static_cast<ULONG>(std::strtoul((*record)["file_rights"].c_str(), nullptr, 10));
    return RightsAllow(rights, *app.login) ? SAR_OK : SAR_USER_NOT_LOGGED_IN;
}

}  // namespace

ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                            ULONG ulReadRights, ULONG ulWriteRights) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        // File creation is allowed by the application's create rights, checked against this
        // handle's login.
        if (ULONG result = MayCreateFiles(*app)) return result;
        return store.CreateFile(app->path, Text(szFileName), ulFileSize, ulReadRights,
                                ulWriteRights);
    });
}

ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        uint32_t size = 0, read = 0, write = 0;
        // A file with readable attributes is removed only under its own write rights.
        if (store.FileAttributes(app->path, Text(szFileName), &size, &read, &write) == SAR_OK) {
            if (!RightsAllow(write, *app->login)) return SAR_USER_NOT_LOGGED_IN;
        } else if (!store.FileObjectExists(app->path, Text(szFileName))) {
            return SAR_FILE_NOT_EXIST;
        } else if (ULONG result = MayCreateFiles(*app)) {
            // A half-made object has no rights of its own: whoever may make one may remove it.
            return result;
        }
        return store.DeleteFile(app->path, Text(szFileName));
    });
}

ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        // The store lists the files, returned as a multi-string.
        return WriteNameList(store.Files(app->path), szFileList, pulSize);
    });
}

ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                             FILEATTRIBUTE* pFileInfo) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        // Checked before the store is asked, so a null structure fails even for a missing file.
        if (pFileInfo == nullptr) return SAR_INVALIDPARAMERR;
        FILEATTRIBUTE info{};
        std::string_view name = Text(szFileName);
        // The structure is packed: its fields are filled from aligned locals.
        uint32_t size = 0, read = 0, write = 0;
        if (ULONG result = store.FileAttributes(app->path, name, &size, &read, &write)) {
            return result;
        }
        info.FileSize = size;
        info.ReadRights = read;
        info.WriteRights = write;
        // The name is cut to one octet less than the field, so the zero from info{} always
        // terminates it.
        std::memcpy(info.FileName, name.data(), std::min(name.size(), sizeof info.FileName - 1));
        *pFileInfo = info;
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                          BYTE* pbOutData, ULONG* pulOutLen) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        // Read rights come from the file's attributes and are checked before any data is read;
        // offset and length are handed to the store.
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        uint32_t size = 0, read = 0, write = 0;
        if (ULONG result =
                store.FileAttributes(app->path, Text(szFileName), &size, &read, &write)) {
            return result;
        }
        if (!RightsAllow(read, *app->login)) return SAR_USER_NOT_LOGGED_IN;
        Octets data;
        if (ULONG result = store.ReadFile(app->path, Text(szFileName), ulOffset, ulSize, &data)) {
            return result;
        }
        // The octets the store returned go out under the size protocol; a null output asks for
        // their count.
        return WriteOctets(data.data(), data.size(), pbOutData, pulOutLen);
    });
}

ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                           BYTE* pbData, ULONG ulSize) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        // A null buffer is accepted only with a zero length.
        if (pbData == nullptr && ulSize != 0) return SAR_INVALIDPARAMERR;
        uint32_t size = 0, read = 0, write = 0;
        if (ULONG result =
                store.FileAttributes(app->path, Text(szFileName), &size, &read, &write)) {
            return result;
        }
        // Write rights come from the file's attributes and are checked against this handle's login
        // before the store writes.
        if (!RightsAllow(write, *app->login)) return SAR_USER_NOT_LOGGED_IN;
        return store.WriteFile(app->path, Text(szFileName), ulOffset, pbData, ulSize);
    });
}

// ---- Container management ---------------------------------------------------------------

namespace {

// Builds a container object that shares the application's device id and login state and records
// the application handle for closing.
ULONG OpenContainerObject(HAPPLICATION hApplication, AppObject* app, std::string_view name,
                          HCONTAINER* out) {
    fs::path path = app->path / "containers" / std::string(name);
    // IsValidName runs first, so an invalid name never reaches the filesystem query.
    if (!IsValidName(name) || !fs::is_directory(path)) return SAR_INVALIDPARAMERR;
    ContainerObject container;
    container.device = app->device;
    container.app = Id(hApplication);
    container.path = path;
    container.login = app->login;
    *out = AddObject(std::move(container));
    return SAR_OK;
}

}  // namespace

ULONG DEVAPI SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                 HCONTAINER* phContainer) {
    // Creating a container needs a user login; the new container is opened at once under the same
    // name.
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        if (phContainer == nullptr) return SAR_INVALIDPARAMERR;
        if (!app->login->user) return SAR_USER_NOT_LOGGED_IN;
        if (ULONG result = store.CreateContainer(app->path, Text(szContainerName))) return result;
        return OpenContainerObject(hApplication, app, Text(szContainerName), phContainer);
    });
}

ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        // Needs a user login; open handles to the container fail later because ResolveContainer
        // finds no folder.
        if (!app->login->user) return SAR_USER_NOT_LOGGED_IN;
        return store.DeleteContainer(app->path, Text(szContainerName));
    });
}

ULONG DEVAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        // The store lists the containers, returned as a multi-string.
        return WriteNameList(store.Containers(app->path), szContainerName, pulSize);
    });
}

ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                               HCONTAINER* phContainer) {
    // Opening needs no login; calls that use keys check the shared login state themselves.
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        AppObject* app = nullptr;
        if (ULONG result = ResolveApp(hApplication, &app, &store)) return result;
        if (phContainer == nullptr) return SAR_INVALIDPARAMERR;
        return OpenContainerObject(hApplication, app, Text(szContainerName), phContainer);
    });
}

ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer) {
    return Guarded([&]() -> ULONG {
        // Only the container entry is erased; session keys made through it belong to the device
        // and stay.
        std::lock_guard lock(tableMutex);
        if (Find<ContainerObject>(hContainer) == nullptr) return SAR_INVALIDHANDLEERR;
        table.erase(Id(hContainer));
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        ContainerObject* container = nullptr;
        if (ULONG result = ResolveContainer(hContainer, &container, &store)) return result;
        if (pulContainerType == nullptr) return SAR_INVALIDPARAMERR;
        // Either key file makes the container an ECC container; this code never reports any other
        // key type.
        bool hasKey = fs::exists(Store::KeyPath(container->path, KeyUse::kSign)) ||
                      fs::exists(Store::KeyPath(container->path, KeyUse::kEnc));
        *pulContainerType = hasKey ? CONTAINER_TYPE_ECC : CONTAINER_TYPE_EMPTY;
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                   ULONG ulCertLen) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        ContainerObject* container = nullptr;
        if (ULONG result = ResolveContainer(hContainer, &container, &store)) return result;
        if (pbCert == nullptr || ulCertLen == 0) return SAR_INVALIDPARAMERR;
        // Importing needs a user login; exporting, below, does not.
        if (!container->login->user) return SAR_USER_NOT_LOGGED_IN;
        // Only a whole DER certificate is kept.
        const unsigned char* cursor = pbCert;
        // d2i_X509 advances `cursor` past the parsed certificate.
        quilmark::platform::crypt::X509Ptr cert(
            d2i_X509(nullptr, &cursor, static_cast<long>(ulCertLen)));
        // Trailing octets after the certificate leave cursor short of the end: a 500-octet buffer
        // holding a 480-octet certificate is rejected.
        if (!cert || cursor != pbCert + ulCertLen) return SAR_INDATAERR;
        return store.StoreCert(container->path, UseOf(bSignFlag),
                               Octets(pbCert, pbCert + ulCertLen));
    });
}

ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                   ULONG* pulCertLen) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        ContainerObject* container = nullptr;
        if (ULONG result = ResolveContainer(hContainer, &container, &store)) return result;
        // The store returns the saved DER octets; a missing or empty file gives
        // SAR_CERTNOTFOUNTERR.
        auto cert = store.LoadCert(container->path, UseOf(bSignFlag));
        if (!cert || cert->empty()) return SAR_CERTNOTFOUNTERR;
        return WriteOctets(cert->data(), cert->size(), pbCert, pulCertLen);
    });
}

// ---- Cryptographic services -------------------------------------------------------------

ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
    // Writes random octets for the caller and keeps them as this handle's challenge for
    // SKF_DevAuth, replacing the earlier one.
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        // The 65536-octet ceiling keeps the int cast for RAND_bytes in range.
        if (pbRandom == nullptr || ulRandomLen == 0 || ulRandomLen > (1u << 16)) {
            return SAR_INVALIDPARAMERR;
        }
        if (RAND_bytes(pbRandom, static_cast<int>(ulRandomLen)) != 1) return SAR_GENRANDERR;
        device->challenge.assign(pbRandom, pbRandom + ulRandomLen);
        return SAR_OK;
    });
}

// RSA is not offered: every RSA call returns SAR_NOTSUPPORTYETERR without looking at its
// arguments.
ULONG DEVAPI SKF_GenExtRSAKey(DEVHANDLE, ULONG, RSAPRIVATEKEYBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_GenRSAKeyPair(HCONTAINER, ULONG, RSAPUBLICKEYBLOB*) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_ImportRSAKeyPair(HCONTAINER, ULONG, BYTE*, ULONG, BYTE*, ULONG) {
    return Guarded([&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}

ULONG DEVAPI SKF_RSASignData(HCONTAINER, BYTE*, ULONG, BYTE*, ULONG*) {
    return Guarded([&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}

ULONG DEVAPI SKF_RSAVerify(DEVHANDLE, RSAPUBLICKEYBLOB*, BYTE*, ULONG, BYTE*, ULONG) {
    return Guarded([&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}

ULONG DEVAPI SKF_RSAExportSessionKey(HCONTAINER, ULONG, RSAPUBLICKEYBLOB*, BYTE*, ULONG*, HANDLE*) {
    return Guarded([&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}

ULONG DEVAPI SKF_ExtRSAPubKeyOperation(DEVHANDLE, RSAPUBLICKEYBLOB*, BYTE*, ULONG, BYTE*, ULONG*) {
    return Guarded([&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}

ULONG DEVAPI SKF_ExtRSAPriKeyOperation(DEVHANDLE, RSAPRIVATEKEYBLOB*, BYTE*, ULONG, BYTE*, ULONG*) {
    return Guarded([&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}

ULONG DEVAPI SKF_RSADecrypt(HCONTAINER, BYTE*, ULONG, BYTE*, ULONG*) {
    return Guarded([&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}

ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        ContainerObject* container = nullptr;
        if (ULONG result = ResolveContainer(hContainer, &container, &store)) return result;
        // Only SGD_SM2_1 is accepted; the generated pair becomes the container's signing key.
        if (ulAlgId != SGD_SM2_1 || pBlob == nullptr) return SAR_INVALIDPARAMERR;
        if (!container->login->user) return SAR_USER_NOT_LOGGED_IN;
        auto key = GenerateSm2Key();
        auto point = key ? PublicPoint(key.get()) : std::nullopt;
        if (!point) return SAR_FAIL;
        // The key is saved before the blob is written, so on a store failure the caller's blob is
        // left as it was.
        if (ULONG result = store.StoreKey(container->path, KeyUse::kSign, key.get())) return result;
        *pBlob = ToPublicBlob(*point);
        return SAR_OK;
    });
}

// The encryption key pair arrives wrapped: its private key encrypted with an SM4 key
// (ulSymmAlgID, ECB), the SM4 key encrypted with the container's signature public key.
ULONG DEVAPI SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob) {
    // Needs a user login and a signing key already in the container, since the wrapped SM4 key is
    // decrypted with it.
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        ContainerObject* container = nullptr;
        if (ULONG result = ResolveContainer(hContainer, &container, &store)) return result;
        if (pEnvelopedKeyBlob == nullptr) return SAR_INVALIDPARAMERR;
        if (!container->login->user) return SAR_USER_NOT_LOGGED_IN;
        const ENVELOPEDKEYBLOB& blob = *pEnvelopedKeyBlob;
        // Only SM4-ECB wrapping of a 256-bit key pair is handled.
        if (blob.ulSymmAlgID != SGD_SMS4_ECB || blob.ulBits != 256) return SAR_NOTSUPPORTYETERR;
        auto signKey = store.LoadKey(container->path, KeyUse::kSign);
        if (!signKey) return SAR_KEYNOTFOUNTERR;
        // The wrapped SM4 key is 16 octets: no more is read from Cipher.
        auto wrapped = FromCipherBlob(blob.ECCCipherBlob, 16);
        auto symmetric = wrapped ? Sm2Decrypt(signKey.get(), *wrapped) : std::nullopt;
        // The unwrapped SM4 key must be exactly 16 octets.
        if (!symmetric || symmetric->size() != 16) return SAR_INDATAERR;
        // Decrypt, ECB, no padding, no IV over the whole encrypted private key field.
        auto privateBlock = Sm4Crypt(false, false, false, *symmetric, {},
                                     {blob.cbEncryptedPriKey, sizeof blob.cbEncryptedPriKey});
        // The SM4 key is wiped as soon as it has been used.
        OPENSSL_cleanse(symmetric->data(), symmetric->size());
        // The decrypted field must be 64 octets.
        if (!privateBlock || privateBlock->size() != 64) return SAR_INDATAERR;
        // The private scalar is taken from the last 32 of the 64 octets.
        auto key = KeyFromPrivate({privateBlock->data() + 32, 32});
        OPENSSL_cleanse(privateBlock->data(), privateBlock->size());
        auto point = key ? PublicPoint(key.get()) : std::nullopt;
        auto expected = FromPublicBlob(blob.PubKey);
        // The derived public point must equal the one in the blob, or nothing is stored.
        if (!point || !expected || point->x != expected->x || point->y != expected->y) {
            return SAR_INDATAERR;
        }
        return store.StoreKey(container->path, KeyUse::kEnc, key.get());
    });
}

ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbDigest, ULONG ulDigestLen,
                             PECCSIGNATUREBLOB pSignature) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        ContainerObject* container = nullptr;
        if (ULONG result = ResolveContainer(hContainer, &container, &store)) return result;
        if (pbDigest == nullptr || pSignature == nullptr) return SAR_INVALIDPARAMERR;
        // The input is a finished 32-octet digest, not the message; SKF_DigestInit with a public
        // key yields such a digest including Z.
        if (ulDigestLen != 32) return SAR_INDATALENERR;
        if (!container->login->user) return SAR_USER_NOT_LOGGED_IN;
        auto key = store.LoadKey(container->path, KeyUse::kSign);
        if (!key) return SAR_KEYNOTFOUNTERR;
        Coordinate r, s;
        // Signs with the container's signing key; the two halves of the signature become the blob.
        if (!SignDigest(key.get(), {pbDigest, 32}, &r, &s)) return SAR_FAIL;
        ToSignatureBlob(r, s, pSignature);
        return SAR_OK;
    });
}

namespace {

// Verifies a 32-octet digest against a public key given by the caller; no container or login is
// involved.
ULONG VerifyWithBlob(ECCPUBLICKEYBLOB* pBlob, BYTE* pbData, ULONG ulDataLen,
                     PECCSIGNATUREBLOB pSignature) {
    if (pBlob == nullptr || pbData == nullptr || pSignature == nullptr) return SAR_INVALIDPARAMERR;
    if (ulDataLen != 32) return SAR_INDATALENERR;
    auto point = FromPublicBlob(*pBlob);
    // A blob that does not give a usable point is a parameter error, not a failed verification.
    auto key = point ? PublicKeyFromPoint(*point) : nullptr;
    if (!key) return SAR_INVALIDPARAMERR;
    Coordinate r, s;
    // A signature blob that does not give r and s counts as a failed verification.
    if (!FromSignatureBlob(*pSignature, &r, &s)) return SAR_FAIL;
    return VerifyDigest(key.get(), {pbData, 32}, r, s) ? SAR_OK : SAR_FAIL;
}

// The private scalar sits in the last 32 octets of the 64-octet field; BitLen must be 256 and the
// first 32 octets all zero, else no key.
quilmark::platform::crypt::EvpPkeyPtr KeyFromPrivateBlob(const ECCPRIVATEKEYBLOB* blob) {
    if (blob == nullptr || blob->BitLen != 256) return nullptr;
    if (!std::all_of(blob->PrivateKey, blob->PrivateKey + 32, [](BYTE v) { return v == 0; })) {
        return nullptr;
    }
    return KeyFromPrivate({blob->PrivateKey + 32, 32});
}

}  // namespace

ULONG DEVAPI SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                           ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        return VerifyWithBlob(pECCPubKeyBlob, pbData, ulDataLen, pSignature);
    });
}

ULONG DEVAPI SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                              ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        return VerifyWithBlob(pECCPubKeyBlob, pbData, ulDataLen, pSignature);
    });
}

ULONG DEVAPI SKF_ExtECCSign(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob, BYTE* pbData,
                            ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
    // Signs a 32-octet digest with a private key supplied in the blob; nothing is stored.
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        if (pbData == nullptr || pSignature == nullptr) return SAR_INVALIDPARAMERR;
        if (ulDataLen != 32) return SAR_INDATALENERR;
        auto key = KeyFromPrivateBlob(pECCPriKeyBlob);
        if (!key) return SAR_INVALIDPARAMERR;
        Coordinate r, s;
        if (!SignDigest(key.get(), {pbData, 32}, &r, &s)) return SAR_FAIL;
        ToSignatureBlob(r, s, pSignature);
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_GenExtECCKey(DEVHANDLE hDev, PECCPRIVATEKEYBLOB pPriBlob,
                              PECCPUBLICKEYBLOB pPubBlob) {
    // The pair is handed back to the caller and not stored; the private blob has the layout
    // KeyFromPrivateBlob accepts.
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        if (pPriBlob == nullptr || pPubBlob == nullptr) return SAR_INVALIDPARAMERR;
        auto key = GenerateSm2Key();
        auto point = key ? PublicPoint(key.get()) : std::nullopt;
        auto scalar = key ? PrivateScalar(key.get()) : std::nullopt;
        if (!point || !scalar) return SAR_FAIL;
        *pPubBlob = ToPublicBlob(*point);
        // Zeroing the whole blob leaves the first 32 octets of PrivateKey zero, as
        // KeyFromPrivateBlob requires.
        std::memset(pPriBlob, 0, sizeof *pPriBlob);
        pPriBlob->BitLen = 256;
        std::memcpy(pPriBlob->PrivateKey + 32, scalar->data(), 32);
        // The local copy of the scalar is wiped once written out.
        OPENSSL_cleanse(scalar->data(), scalar->size());
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbPlainText,
                               ULONG ulPlainTextLen, PECCCIPHERBLOB pCipherText) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        if (pECCPubKeyBlob == nullptr || pbPlainText == nullptr || pCipherText == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        // Plaintexts of 1 to kMaxCipher octets, matching the bound the decrypt side applies.
        if (ulPlainTextLen == 0 || ulPlainTextLen > kMaxCipher) return SAR_INDATALENERR;
        auto point = FromPublicBlob(*pECCPubKeyBlob);
        auto key = point ? PublicKeyFromPoint(*point) : nullptr;
        if (!key) return SAR_INVALIDPARAMERR;
        auto ciphertext = Sm2Encrypt(key.get(), {pbPlainText, ulPlainTextLen});
        if (!ciphertext) return SAR_FAIL;
        // The SM2 ciphertext is laid out into the caller's blob.
        ToCipherBlob(*ciphertext, pCipherText);
        return SAR_OK;
    });
}

ULONG DEVAPI SKF_ExtECCDecrypt(DEVHANDLE hDev, ECCPRIVATEKEYBLOB* pECCPriKeyBlob,
                               PECCCIPHERBLOB pCipherText, BYTE* pbPlainText,
                               ULONG* pulPlainTextLen) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        if (pCipherText == nullptr || pulPlainTextLen == nullptr) return SAR_INVALIDPARAMERR;
        // The size query returns CipherLen before the private key is checked.
        if (pbPlainText == nullptr) {
            *pulPlainTextLen = pCipherText->CipherLen;
            return SAR_OK;
        }
        // The caller's private key must pass the same checks as in SKF_ExtECCSign.
        auto key = KeyFromPrivateBlob(pECCPriKeyBlob);
        if (!key) return SAR_INVALIDPARAMERR;
        auto ciphertext = FromCipherBlob(*pCipherText, kMaxCipher);
        auto plain = ciphertext ? Sm2Decrypt(key.get(), *ciphertext) : std::nullopt;
        if (!plain) return SAR_INDATAERR;
        return WriteOctets(plain->data(), plain->size(), pbPlainText, pulPlainTextLen);
    });
}

ULONG DEVAPI SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                     ECCPUBLICKEYBLOB* pPubKey, PECCCIPHERBLOB pData,
                                     HANDLE* phSessionKey) {
    // Makes a random 16-octet SM4 key, returns it encrypted to the caller's public key and keeps
    // it as a session key; the container only supplies its device, and no login is checked.
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        ContainerObject* container = nullptr;
        if (ULONG result = ResolveContainer(hContainer, &container, &store)) return result;
        if (pPubKey == nullptr || pData == nullptr || phSessionKey == nullptr) {
            return SAR_INVALIDPARAMERR;
        }
        if (!IsSm4(ulAlgId)) return SAR_NOTSUPPORTYETERR;
        auto point = FromPublicBlob(*pPubKey);
        auto key = point ? PublicKeyFromPoint(*point) : nullptr;
        if (!key) return SAR_INVALIDPARAMERR;
        Octets sessionKey(16);
        if (RAND_bytes(sessionKey.data(), 16) != 1) return SAR_GENRANDERR;
        auto ciphertext = Sm2Encrypt(key.get(), sessionKey);
        if (!ciphertext) return SAR_FAIL;
        ToCipherBlob(*ciphertext, pData);
        // The plain key goes into the table under the container's device id.
        return NewSessionKey(container->device, sessionKey, ulAlgId, phSessionKey);
    });
}

ULONG DEVAPI SKF_GenerateAgreementDataWithECC(HCONTAINER, ULONG, ECCPUBLICKEYBLOB*, BYTE*, ULONG,
                                              HANDLE*) {
    // Key agreement is not offered; these three calls return SAR_NOTSUPPORTYETERR.
    return Guarded([&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}

ULONG DEVAPI SKF_GenerateAgreementDataAndKeyWithECC(HANDLE, ULONG, ECCPUBLICKEYBLOB*,
                                                    ECCPUBLICKEYBLOB*, ECCPUBLICKEYBLOB*, BYTE*,
                                                    ULONG, BYTE*, ULONG, HANDLE*) {
    return Guarded([&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}

ULONG DEVAPI SKF_GenerateKeyWithECC(HANDLE, ECCPUBLICKEYBLOB*, ECCPUBLICKEYBLOB*, BYTE*, ULONG,
                                    HANDLE*) {
    return Guarded([&]() -> ULONG { return SAR_NOTSUPPORTYETERR; });
}

ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                 ULONG* pulBlobLen) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        ContainerObject* container = nullptr;
        if (ULONG result = ResolveContainer(hContainer, &container, &store)) return result;
        // No login is needed to read a public key.
        auto key = store.LoadKey(container->path, UseOf(bSignFlag));
        if (!key) return SAR_KEYNOTFOUNTERR;
        auto point = PublicPoint(key.get());
        // A stored key from which no point can be taken is reported as the wrong key type.
        if (!point) return SAR_KEYINFOTYPEERR;
        ECCPUBLICKEYBLOB blob = ToPublicBlob(*point);
        // The blob structure is written as raw octets; a null buffer asks for
        // sizeof(ECCPUBLICKEYBLOB).
        return WriteOctets(reinterpret_cast<const uint8_t*>(&blob), sizeof blob, pbBlob,
                           pulBlobLen);
    });
}

ULONG DEVAPI SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData,
                                  ULONG ulWrapedLen, HANDLE* phKey) {
    // Unwraps an SM4 key encrypted to the container's encryption key; a user login is needed.
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        ContainerObject* container = nullptr;
        if (ULONG result = ResolveContainer(hContainer, &container, &store)) return result;
        if (pbWrapedData == nullptr || phKey == nullptr) return SAR_INVALIDPARAMERR;
        if (!IsSm4(ulAlgId)) return SAR_NOTSUPPORTYETERR;
        if (!container->login->user) return SAR_USER_NOT_LOGGED_IN;
        // Octets before the Cipher field; at least this many must be given.
        constexpr size_t kHead = offsetof(ECCCIPHERBLOB, Cipher);
        if (ulWrapedLen < kHead) return SAR_INDATALENERR;
        // The wrapped blob is copied into aligned memory; CipherLen must fit the length given.
        std::vector<uint8_t> copy(std::max<size_t>(ulWrapedLen, sizeof(ECCCIPHERBLOB)));
        std::memcpy(copy.data(), pbWrapedData, ulWrapedLen);
        auto ciphertext = FromCipherBlob(*reinterpret_cast<const ECCCIPHERBLOB*>(copy.data()),
                                         ulWrapedLen - kHead);
        auto key = store.LoadKey(container->path, KeyUse::kEnc);
        if (!key) return SAR_KEYNOTFOUNTERR;
        auto plain = ciphertext ? Sm2Decrypt(key.get(), *ciphertext) : std::nullopt;
        // The unwrapped key must be exactly 16 octets.
        if (!plain || plain->size() != 16) return SAR_INDATAERR;
        return NewSessionKey(container->device, *plain, ulAlgId, phKey);
    });
}

// Installs a caller's SM4 key as a session key of this device; 16 octets are read from pbKey and
// no login is needed.
ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE* pbKey, ULONG ulAlgID, HANDLE* phKey) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        if (pbKey == nullptr || phKey == nullptr) return SAR_INVALIDPARAMERR;
        if (!IsSm4(ulAlgID)) return SAR_NOTSUPPORTYETERR;
        return NewSessionKey(Id(hDev), Octets(pbKey, pbKey + 16), ulAlgID, phKey);
    });
}

namespace {

ULONG CipherInit(HANDLE hKey, const BLOCKCIPHERPARAM& param, bool encrypt) {
    // Used by both Init calls; an Init on a key mid-stream discards the old context and starts
    // over.
    std::lock_guard lock(tableMutex);
    KeyObject* key = Find<KeyObject>(hKey);
    if (key == nullptr) return SAR_INVALIDHANDLEERR;
    bool cbc = key->algorithm == SGD_SMS4_CBC;
    // PaddingType 0 or 1 only; CBC needs a 16-octet IV, ECB ignores the IV.
    if (param.PaddingType > 1 || (cbc && param.IVLen != 16)) return SAR_INVALIDPARAMERR;
    key->ctx.reset(EVP_CIPHER_CTX_new());
    if (!key->ctx ||
        EVP_CipherInit_ex(key->ctx.get(), cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), nullptr,
                          key->key.data(), cbc ? param.IV : nullptr, encrypt ? 1 : 0) != 1) {
        // On failure the key has no context and stays uninitialised.
        key->ctx.reset();
        return SAR_FAIL;
    }
    // OpenSSL padding: 0 turns it off, 1 uses its standard block padding.
    EVP_CIPHER_CTX_set_padding(key->ctx.get(), static_cast<int>(param.PaddingType));
    // The parameters, IV included, are kept for the one-shot calls.
    key->param = param;
    key->encrypt = encrypt;
    key->initialised = true;
    return SAR_OK;
}

// Update (final false) or final (final true) of an initialised cipher; a null output asks for
// an upper bound of the output size.
ULONG CipherStep(HANDLE hKey, bool encrypt, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen,
                 bool final) {
    std::lock_guard lock(tableMutex);
    KeyObject* key = Find<KeyObject>(hKey);
    if (key == nullptr) return SAR_INVALIDHANDLEERR;
    if (!key->initialised || key->encrypt != encrypt) return SAR_NOTINITIALIZEERR;
    if (outLen == nullptr || (in == nullptr && inLen != 0)) return SAR_INVALIDPARAMERR;
    // An update can emit the buffered partial block plus the input, and a final at most one block,
    // so inLen + 16 bounds both: 20 input octets ask for 36.
    ULONG bound = inLen + 16;
    if (out == nullptr) {
        *outLen = bound;
        return SAR_OK;
    }
    if (*outLen < bound) {
        *outLen = bound;
        return SAR_BUFFER_TOO_SMALL;
    }
    int written = 0;
    int ok = final ? EVP_CipherFinal_ex(key->ctx.get(), out, &written)
                   : EVP_CipherUpdate(key->ctx.get(), out, &written, in, static_cast<int>(inLen));
    // A final step ends the stream whether it succeeds or not; the next use needs a new Init.
    if (final) key->initialised = false;
    // A failed step means a bad length when encrypting, bad padding when decrypting.
    if (ok != 1) return encrypt ? SAR_INDATALENERR : SAR_DECRYPTPADERR;
    *outLen = static_cast<ULONG>(written);
    return SAR_OK;
}

// One-shot encryption or decryption with the parameters of the last Init.
ULONG CipherWhole(HANDLE hKey, bool encrypt, const BYTE* in, ULONG inLen, BYTE* out,
                  ULONG* outLen) {
    std::lock_guard lock(tableMutex);
    KeyObject* key = Find<KeyObject>(hKey);
    if (key == nullptr) return SAR_INVALIDHANDLEERR;
    if (!key->initialised || key->encrypt != encrypt) return SAR_NOTINITIALIZEERR;
    if (outLen == nullptr || (in == nullptr && inLen != 0)) return SAR_INVALIDPARAMERR;
    // Does not use the streaming context: Sm4Crypt runs over the whole input with the saved
    // parameters.
    bool pad = key->param.PaddingType == 1;
    // With padding, encryption grows to the next full block: 20 octets give 32 and 32 give 48;
    // otherwise the input length is the bound.
    ULONG size = encrypt && pad ? (inLen / 16 + 1) * 16 : inLen;
    if (out == nullptr) {
        *outLen = size;
        return SAR_OK;
    }
    bool cbc = key->algorithm == SGD_SMS4_CBC;
    auto result =
        Sm4Crypt(encrypt, cbc, pad, key->key, {key->param.IV, cbc ? 16u : 0u}, {in, inLen});
    if (!result) return encrypt ? SAR_INDATALENERR : SAR_DECRYPTPADERR;
    // On a short buffer the key stays initialised, so the call can be repeated with the size given
    // back.
    if (*outLen < result->size()) {
        *outLen = static_cast<ULONG>(result->size());
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, result->data(), result->size());
    *outLen = static_cast<ULONG>(result->size());
    // A successful one-shot call ends the operation like a final step.
    key->initialised = false;
    return SAR_OK;
}

}  // namespace

ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
    // Each cipher entry below only hands its arguments to CipherInit, CipherStep or CipherWhole
    // inside Guarded.
    return Guarded([&]() -> ULONG { return CipherInit(hKey, EncryptParam, true); });
}

ULONG DEVAPI SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                         ULONG* pulEncryptedLen) {
    return Guarded([&]() -> ULONG {
        return CipherWhole(hKey, true, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen);
    });
}

ULONG DEVAPI SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                               ULONG* pulEncryptedLen) {
    return Guarded([&]() -> ULONG {
        return CipherStep(hKey, true, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen, false);
    });
}

ULONG DEVAPI SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) {
    return Guarded([&]() -> ULONG {
        return CipherStep(hKey, true, nullptr, 0, pbEncryptedData, pulEncryptedDataLen, true);
    });
}

ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
    return Guarded([&]() -> ULONG { return CipherInit(hKey, DecryptParam, false); });
}

ULONG DEVAPI SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                         ULONG* pulDataLen) {
    return Guarded([&]() -> ULONG {
        return CipherWhole(hKey, false, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen);
    });
}

ULONG DEVAPI SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                               BYTE* pbData, ULONG* pulDataLen) {
    return Guarded([&]() -> ULONG {
        return CipherStep(hKey, false, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen, false);
    });
}

ULONG DEVAPI SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) {
    return Guarded([&]() -> ULONG {
        return CipherStep(hKey, false, nullptr, 0, pbDecryptedData, pulDecryptedDataLen, true);
    });
}

ULONG DEVAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                            unsigned char* pucID, ULONG ulIDLen, HANDLE* phHash) {
    return Guarded([&]() -> ULONG {
        TOKEN_ENTER;
        DeviceObject* device = nullptr;
        if (ULONG result = ResolveDevice(hDev, &device, &store)) return result;
        if (phHash == nullptr) return SAR_INVALIDPARAMERR;
        // SM3, SHA-1 and SHA-256 are the only digests accepted.
        const EVP_MD* md = ulAlgID == SGD_SM3      ? EVP_sm3()
                           : ulAlgID == SGD_SHA1   ? EVP_sha1()
                           : ulAlgID == SGD_SHA256 ? EVP_sha256()
                                                   : nullptr;
        if (md == nullptr) return SAR_NOTSUPPORTYETERR;
        HashObject hash;
        hash.device = Id(hDev);
        hash.ctx.reset(EVP_MD_CTX_new());
        hash.size = static_cast<size_t>(EVP_MD_get_size(md));
        if (!hash.ctx || EVP_DigestInit_ex(hash.ctx.get(), md, nullptr) != 1) return SAR_HASHERR;
        if (pPubKey != nullptr) {
            // The signer digest of GM/T 0009: SM3 only, the hash starts with Z.
            if (ulAlgID != SGD_SM3) return SAR_INVALIDPARAMERR;
            // A null ID is allowed only with zero length, giving an empty ID.
            if (pucID == nullptr && ulIDLen != 0) return SAR_INVALIDPARAMERR;
            auto point = FromPublicBlob(*pPubKey);
            // The public key must give a valid point before Z is computed from it.
            if (!point || !PublicKeyFromPoint(*point)) return SAR_INVALIDPARAMERR;
            auto z = SignerZ(*point, {pucID, ulIDLen});
            if (!z) return SAR_INVALIDPARAMERR;
            // Z is hashed first, so the message data from later calls follows it.
            if (EVP_DigestUpdate(hash.ctx.get(), z->data(), z->size()) != 1) return SAR_HASHERR;
        }
        *phHash = AddObject(std::move(hash));
        return SAR_OK;
    });
}

namespace {

ULONG FinishHash(HashObject* hash, BYTE* out, ULONG* outLen) {
    if (outLen == nullptr) return SAR_INVALIDPARAMERR;
    // Size query: nothing is finalised.
    if (out == nullptr) {
        *outLen = static_cast<ULONG>(hash->size);
        return SAR_OK;
    }
    // A short buffer leaves the hash open so the caller can retry.
    if (*outLen < hash->size) {
        *outLen = static_cast<ULONG>(hash->size);
        return SAR_BUFFER_TOO_SMALL;
    }
    unsigned size = 0;
    // Marked finished before Final, so even a failed Final ends the hash.
    hash->finished = true;
    if (EVP_DigestFinal_ex(hash->ctx.get(), out, &size) != 1) return SAR_HASHERR;
    *outLen = size;
    return SAR_OK;
}

}  // namespace

ULONG DEVAPI SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                        ULONG* pulHashLen) {
    return Guarded([&]() -> ULONG {
        std::lock_guard lock(tableMutex);
        HashObject* hash = Find<HashObject>(hHash);
        if (hash == nullptr) return SAR_INVALIDHANDLEERR;
        if (hash->finished) return SAR_HASHOBJERR;
        // Null data is allowed only with zero length.
        if (pbData == nullptr && ulDataLen != 0) return SAR_INVALIDPARAMERR;
        // The size query leaves the hash untouched, so the data goes in only with a real buffer.
        if (pbHashData != nullptr && pulHashLen != nullptr && *pulHashLen >= hash->size &&
            EVP_DigestUpdate(hash->ctx.get(), pbData, ulDataLen) != 1) {
            return SAR_HASHERR;
        }
        // A size query or a short buffer gets the size back from FinishHash without the data
        // having been added, so the same call can be repeated in full.
        return FinishHash(hash, pbHashData, pulHashLen);
    });
}

ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
    return Guarded([&]() -> ULONG {
        std::lock_guard lock(tableMutex);
        HashObject* hash = Find<HashObject>(hHash);
        if (hash == nullptr) return SAR_INVALIDHANDLEERR;
        if (hash->finished) return SAR_HASHOBJERR;
        if (pbData == nullptr && ulDataLen != 0) return SAR_INVALIDPARAMERR;
        // Null data with zero length is passed on as an empty update.
        return EVP_DigestUpdate(hash->ctx.get(), pbData, ulDataLen) == 1 ? SAR_OK : SAR_HASHERR;
    });
}

ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
    return Guarded([&]() -> ULONG {
        std::lock_guard lock(tableMutex);
        HashObject* hash = Find<HashObject>(hHash);
        if (hash == nullptr) return SAR_INVALIDHANDLEERR;
        if (hash->finished) return SAR_HASHOBJERR;
        // The output buffer and its length follow FinishHash: a null buffer asks for the size, a
        // short one is refused without finishing.
        return FinishHash(hash, pHashData, pulHashLen);
    });
}

ULONG DEVAPI SKF_MacInit(HANDLE, BLOCKCIPHERPARAM*, HANDLE*) {
    // MAC operations are not offered; each MAC call returns SAR_NOTSUPPORTYETERR.
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_Mac(HANDLE, BYTE*, ULONG, BYTE*, ULONG*) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_MacUpdate(HANDLE, BYTE*, ULONG) {
    return SAR_NOTSUPPORTYETERR;
}

ULONG DEVAPI SKF_MacFinal(HANDLE, BYTE*, ULONG*) {
    return SAR_NOTSUPPORTYETERR;
}
