/*
 * Loads an outside enrolment library from a directory the host sets, and exposes its exported
 * functions as typed C++ methods. SetEnrollProgramDirectory stores the directory under a mutex,
 * and EnrollLibraryPath turns it into a path when a bridge is constructed. The constructor loads
 * the module, takes a handle from it and passes on the error-window flag; the destructor hands the
 * handle back before it unloads the module. Each wrapper turns its std::string arguments into
 * BSTRs, then calls one Call* helper, which runs Guarded and then Invoke; Invoke passes the handle
 * first. The helpers then turn the library's BSTR, VARIANT list, number or VARIANT_BOOL back into
 * C++ values, and any failure becomes a fixed failure value.
 */
#include "service/enroll/cert_enroll_bridge.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "service/common/log_sink.h"
#include "service/enroll/enroll_library_abi.h"
#include "service/platform/code_page.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/oleaut/oleaut_owners.h"

namespace quilmark::enroll {

namespace crypt = platform::crypt;

namespace {

// Every log entry this file writes carries this source name.
constexpr const char* kLogSource = "OrvexQuilmarkCNG";

// Function-local statics are built on first use, and thread-safely, so the lock and the setting
// exist before any caller reaches them, whatever order other files' static objects start in.
std::mutex& DirectoryLock() {
    static std::mutex lock;
    return lock;
}
// Empty until the host calls SetEnrollProgramDirectory; in this file it is read and written only
// while DirectoryLock is held.
std::string& ProgramDirectorySetting() {
    static std::string directory;
    return directory;
}

// A narrow text in the ANSI code page as a BSTR, converted straight into the string's own
// storage: a large parameter costs its UTF-16 form once. Octets the code page cannot read
// become U+FFFD rather than cutting the text.
platform::BstrOwner AnsiText(const std::string& ansi) {
    // The UTF-16 length is measured first. SysAllocStringLen takes a 32-bit count, so a longer
    // text skips straight to the fallback below.
    if (platform::Converted<size_t> units = platform::AnsiToWideLength(ansi);
        units.ok() && *units <= UINT32_MAX) {
        // A null source makes SysAllocStringLen hand back room for `units` characters plus a
        // terminator, not yet filled; AnsiToWideInto fills it in place, and the string is returned
        // only when that succeeds.
        platform::BstrOwner text(SysAllocStringLen(nullptr, static_cast<uint32_t>(*units)));
        if (text.ok() && platform::AnsiToWideInto(ansi, text.get(), *units).ok()) return text;
    }
    // Reached when measuring, allocating or converting fails: the octets are then read as UTF-8
    // and copied into a new BSTR, so a failed allocation still gives the library some text.
    std::u16string wide = crypt::Utf8ToUtf16(ansi);
    return platform::BstrOwner(std::u16string_view(wide));
}

// A UTF-8 text as a BSTR; an invalid UTF-8 text is the empty text.
platform::BstrOwner Utf8Text(const std::string& utf8) {
    // value_or({}) turns a failed conversion into an empty view, and that yields an allocated
    // empty BSTR.
    const std::u16string wide = platform::Utf8ToWide(utf8).value_or({});
    return platform::BstrOwner(std::u16string_view(wide));
}

// A library text in the ANSI code page. A null BSTR is the empty text; characters outside the
// code page leave the text in UTF-8 rather than losing it.
std::string NarrowText(BSTR text) {
    if (text == nullptr) return {};
    // SysStringLen gives the length in characters, so text after an embedded zero is kept and no
    // terminator is searched for.
    const std::u16string_view wide(text, SysStringLen(text));
    // First choice: the whole text converts exactly into the ANSI code page.
    if (platform::Converted<std::string> ansi = platform::WideToAnsi(wide); ansi.ok())
        return std::move(ansi).value();
    // Otherwise the text becomes UTF-8, through crypt::Utf16ToUtf8 when the platform conversion
    // fails.
    platform::Converted<std::string> converted = platform::WideToUtf8(wide);
    std::string utf8 = converted.ok() ? std::move(converted).value() : crypt::Utf16ToUtf8(wide);
    // Converting that UTF-8 to ANSI is tried once more; if this also fails, the UTF-8 text is what
    // the caller gets.
    return platform::Utf8ToAnsi(utf8).value_or(utf8);
}

// VARIANT_TRUE is -1, with all bits set, and VARIANT_FALSE is 0; a bool cast to the type would
// give 1, which is not VARIANT_TRUE.
VARIANT_BOOL Flag(bool value) {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// The entries of a list VARIANT. Anything but a one-dimensional array of VARIANTs is read as
// an empty list, and an element that holds no BSTR as an empty entry: a library's answer is
// read only as far as its types say it can be.
std::vector<std::string> ListEntries(const VARIANT& list) {
    std::vector<std::string> entries;
    // The type must be exactly VT_ARRAY | VT_VARIANT. A VARIANT still holding the empty BSTR or
    // VT_EMPTY that CallList put there reads as an empty list.
    if (list.vt != (VT_ARRAY | VT_VARIANT) || list.parray == nullptr) return entries;
    SAFEARRAY* array = list.parray;
    VARTYPE elementType = VT_EMPTY;
    // The dimension count, element size and element type are all checked, so the cast to const
    // VARIANT* below matches how the array is really stored.
    if (SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != sizeof(VARIANT) ||
        FAILED(SafeArrayGetVartype(array, &elementType)) || elementType != VT_VARIANT) {
        return entries;
    }
    // Both bounds are inclusive: lower 0 and upper 2 give three entries, and an empty array (upper
    // below lower) returns at once.
    int32_t lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper)) || upper < lower) {
        return entries;
    }
    void* data = nullptr;
    // SafeArrayAccessData locks the array while its elements are read; the lock is released at the
    // end of the loop.
    if (FAILED(SafeArrayAccessData(array, &data)) || data == nullptr) return entries;
    const auto* elements = static_cast<const VARIANT*>(data);
    // The count is worked out in 64 bits, because upper - lower + 1 can overflow 32 bits: lower
    // -2^31 and upper 2^31-1 give 2^32.
    const int64_t count = int64_t{upper} - lower + 1;
    entries.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        const VARIANT& element = elements[i];
        // An element that is not a BSTR still takes up its place, so the entries keep the same
        // positions they have in the library's list.
        entries.push_back(element.vt == VT_BSTR ? NarrowText(element.bstrVal) : std::string());
    }
    SafeArrayUnaccessData(array);
    return entries;
}

}  // namespace

// Only bridges built after this call see the new directory, since the path is made once, in the
// constructor.
void SetEnrollProgramDirectory(const std::string& programDirectory) {
    std::lock_guard guard(DirectoryLock());
    ProgramDirectorySetting() = programDirectory;
}

// Gives an empty string when no directory is set, and adds a slash only when one is missing. For
// example, "/opt/app" becomes "/opt/app/x86/" followed by platform::LibraryFileName's name for the
// library.
std::string EnrollLibraryPath() {
    std::lock_guard guard(DirectoryLock());
    const std::string& directory = ProgramDirectorySetting();
    if (directory.empty()) return {};
    std::string path = directory;
    if (path.back() != '/') path += '/';
    return path + "x86/" + platform::LibraryFileName("Merovant");
}

// ---- CCertEnrollCtrlBase ----

CCertEnrollCtrlBase::CCertEnrollCtrlBase(bool showErrorWindow)
    : CCertEnrollCtrlBase(EnrollLibraryPath(), showErrorWindow) {}

// Each refusal below logs and returns before a handle is stored. From then on, Invoke's check on
// the module and the handle makes every wrapper return its failure value, with no library call.
CCertEnrollCtrlBase::CCertEnrollCtrlBase(const std::string& libraryPath, bool showErrorWindow) {
    // No path (the host gave no program directory) means no library: a bare name would send
    // the loader searching, and an empty one would name the program itself.
    if (libraryPath.empty() || libraryPath.find('/') == std::string::npos) {
        LogToSink(kLogSource, "no enrolment library: the program's directory is not known", 0);
        return;
    }
    // Each refusal names the library and the loader's or the library's reason.
    if (!libraryModule_.Load(libraryPath)) {
        LogToSink(kLogSource,
                  "the enrolment library " + libraryPath +
                      " cannot be loaded: " + libraryModule_.LastError(),
                  0);
        return;
    }
    // The export's type comes from the ABI header, so the call below passes no arguments and gets
    // the handle back as its value.
    auto* getHandle = libraryModule_.Function<enroll::abi::getLibraryHandle*>("getLibraryHandle");
    if (getHandle == nullptr) {
        LogToSink(kLogSource,
                  "the enrolment library " + libraryPath + " has no function getLibraryHandle", 0);
        return;
    }
    // Every later library call gets this handle as its first argument; 0 counts as no handle.
    libraryHandle_ = getHandle();
    if (libraryHandle_ == 0) {
        LogToSink(kLogSource, "the enrolment library " + libraryPath + " gave no handle", 0);
        return;
    }
    // COM needs no initialisation for the OLE-automation layer of this platform.
    isShowErrorWindow(showErrorWindow);
}

// The handle goes back to the library while the module is still loaded, because
// releaseLibraryHandle is code inside that module; freeing the module first would leave nothing to
// call.
CCertEnrollCtrlBase::~CCertEnrollCtrlBase() {
    if (libraryHandle_ != 0) {
        int32_t status = 0;
        // The status of the release is not read: the destructor has no caller to report it to.
        Invoke<enroll::abi::releaseLibraryHandle>("releaseLibraryHandle", status);
        // With the handle cleared, Invoke refuses any call made after this point.
        libraryHandle_ = 0;
    }
    // The library is unloaded even when it gave no handle: it would otherwise stay mapped in
    // the process for good, once more with every request.
    libraryModule_.Free();
}

// Looks up the export by name on every call; nothing is cached. A true result means only that the
// function ran. `status` holds its return value, and the caller decides whether that value
// matters.
template <class Fn, class... Args>
bool CCertEnrollCtrlBase::Invoke(const char* name, int32_t& status, Args... args) {
    // No library or no handle: the constructor has logged why.
    if (!libraryModule_.loaded() || libraryHandle_ == 0) return false;
    // A missing export is logged again on each call that asks for it.
    auto* function = libraryModule_.Function<Fn*>(name);
    if (function == nullptr) {
        LogToSink(kLogSource, "the enrolment library has no function " + std::string(name), 0);
        return false;
    }
    // The arguments arrive by value, and the trailing out-pointers that the Call* helpers append
    // come last, after the wrapper's own arguments.
    status = function(libraryHandle_, args...);
    return true;
}

namespace {

// Runs a wrapper's `body`; an exception on the way (no memory, a library that throws through
// its C interface) is the call's failure, written to the log with the function's name.
template <class T, class Body>
T Guarded(const char* name, T failure, Body body) {
    // The body's value passes through unchanged. std::exception is caught first so that its what()
    // text can be logged; any other thrown type falls to the second handler.
    try {
        return body();
    } catch (const std::exception& error) {
        LogToSink(kLogSource,
                  "enrolment library function " + std::string(name) + " failed: " + error.what(),
                  0);
    } catch (...) {
        LogToSink(kLogSource, "enrolment library function " + std::string(name) + " failed", 0);
    }
    return failure;
}

}  // namespace

template <class Fn, class... Args>
bool CCertEnrollCtrlBase::CallDone(const char* name, Args... args) {
    // True when the export was found and called; the library's status is ignored, so a function
    // that reports an error through its status still counts as done.
    return Guarded(name, false, [&] {
        int32_t status = 0;
        return Invoke<Fn>(name, status, args...);
    });
}

template <class Fn, class... Args>
std::string CCertEnrollCtrlBase::CallText(const char* name, bool needsZeroStatus, Args... args) {
    // The library fills `output` through the pointer from Out(), passed as the last argument.
    return Guarded(name, std::string(), [&]() -> std::string {
        platform::BstrOwner output;
        int32_t status = 0;
        if (!Invoke<Fn>(name, status, args..., output.Out())) return {};
        // Only ENROLL_STATUS_TEXT sets needsZeroStatus. Every other text call returns whatever
        // text the library left, whatever its status.
        if (needsZeroStatus && status != 0) return {};
        return NarrowText(output.get());
    });
}

template <class Fn, class... Args>
EnrollList CCertEnrollCtrlBase::CallList(const char* name, bool startsAsEmptyText,
                                         VARTYPE failureMark, Args... args) {
    return Guarded(name, EnrollList(), [&]() -> EnrollList {
        platform::VariantOwner list;
        // kEmptyText functions get the VARIANT already holding an empty BSTR, as their tables ask;
        // kEmpty functions get it as VariantOwner leaves it.
        if (startsAsEmptyText) {
            list->bstrVal = SysAllocString(u"");
            list->vt = VT_BSTR;
        }
        int32_t status = 0;
        if (!Invoke<Fn>(name, status, args..., list.get())) return {};
        // Example: with mark VT_EMPTY and a start of kEmptyText, a library that writes nothing
        // leaves VT_BSTR. That is not the mark, so the VARIANT goes on to ListEntries, which also
        // reads a BSTR as an empty list.
        if (list->vt == failureMark) return {};
        return EnrollList(ListEntries(*list.get()));
    });
}

// `number` starts at `initial`, so a library that writes nothing gives `initial`. `failure` comes
// only when the export cannot be called or an exception is thrown. ENROLL_COUNT uses 0 and -1 for
// these.
template <class Fn, class... Args>
int32_t CCertEnrollCtrlBase::CallNumber(const char* name, int32_t initial, int32_t failure,
                                        Args... args) {
    return Guarded(name, failure, [&] {
        int32_t number = initial;
        int32_t status = 0;
        if (!Invoke<Fn>(name, status, args..., &number)) return failure;
        return number;
    });
}

// The import's status is not read; the outcome is judged by the library's error text instead.
template <class Fn, class... Args>
bool CCertEnrollCtrlBase::CallImport(const char* name, Args... args) {
    bool called = Guarded(name, false, [&] {
        int32_t status = 0;
        return Invoke<Fn>(name, status, args...);
    });
    if (!called) return false;
    // The error text comes from a second library call, made right after the import. An empty text
    // counts as success, including when that second call cannot be made.
    std::string error = getEnrollError();
    if (error.empty()) return true;
    // The log is UTF-8 whatever the ANSI code page the library's text comes in.
    LogToSink(kLogSource, platform::AnsiToUtf8(error).value_or(error), 0);
    return false;
}

template <class Fn, class... Args>
bool CCertEnrollCtrlBase::CallYesNo(const char* name, Args... args) {
    // Only exactly VARIANT_TRUE counts as yes. Any other value, and any call that could not be
    // made, reads as no.
    return Guarded(name, false, [&] {
        VARIANT_BOOL answer = VARIANT_FALSE;
        int32_t status = 0;
        if (!Invoke<Fn>(name, status, args..., &answer)) return false;
        return answer == VARIANT_TRUE;
    });
}

// The library function's type and export name come from one token, so they cannot disagree.
#define ENROLL_DONE(fn, ...) CallDone<enroll::abi::fn>(#fn __VA_OPT__(, ) __VA_ARGS__)
// __VA_OPT__ adds the comma only when arguments follow: ENROLL_TEXT(getEnrollError) becomes
// CallText<enroll::abi::getEnrollError>("getEnrollError", false).
#define ENROLL_TEXT(fn, ...) CallText<enroll::abi::fn>(#fn, false __VA_OPT__(, ) __VA_ARGS__)
// The only form that takes no arguments and requires status 0 before it returns text.
#define ENROLL_STATUS_TEXT(fn) CallText<enroll::abi::fn>(#fn, true)
// Every list made through this macro has VT_EMPTY as its failure mark; a different mark needs a
// direct CallList call.
#define ENROLL_LIST(fn, start, ...) \
    CallList<enroll::abi::fn>(#fn, start, VT_EMPTY __VA_OPT__(, ) __VA_ARGS__)
// With initial 0 and failure -1, -1 means the export could not be called, and 0 means the library
// wrote no count.
#define ENROLL_COUNT(fn, ...) CallNumber<enroll::abi::fn>(#fn, 0, -1 __VA_OPT__(, ) __VA_ARGS__)
#define ENROLL_IMPORT(fn, ...) CallImport<enroll::abi::fn>(#fn __VA_OPT__(, ) __VA_ARGS__)
#define ENROLL_YES_NO(fn, ...) CallYesNo<enroll::abi::fn>(#fn __VA_OPT__(, ) __VA_ARGS__)

// Values of CallList's `startsAsEmptyText`, as the library's tables give them.
constexpr bool kEmptyText = true;
// The VARIANT goes to the library untouched.
constexpr bool kEmpty = false;

// Called from the constructor once a handle exists; the result is dropped, as the wrapper returns
// void.
void CCertEnrollCtrlBase::isShowErrorWindow(bool show) {
    ENROLL_DONE(isShowErrorWindow, Flag(show));
}

// Not status-checked, so whatever text the library leaves is returned. CallImport relies on an
// empty text meaning no error.
std::string CCertEnrollCtrlBase::getEnrollError() {
    return ENROLL_TEXT(getEnrollError);
}

// Status must be 0, or the version reads as empty.
std::string CCertEnrollCtrlBase::get_Version() {
    return ENROLL_STATUS_TEXT(get_Version);
}

std::string CCertEnrollCtrlBase::get_rsaCertStore() {
    return ENROLL_STATUS_TEXT(get_rsaCertStore);
}

std::string CCertEnrollCtrlBase::get_smCFCACertStore() {
    return ENROLL_STATUS_TEXT(get_smCFCACertStore);
}

int32_t CCertEnrollCtrlBase::getDistinctNameKeyValuePairNumber(const std::string& dn) {
    // The BstrOwner made by AnsiText lives until the end of this full expression, so the raw BSTR
    // from get() stays valid for the whole library call.
    return ENROLL_COUNT(getDistinctNameKeyValuePairNumber, AnsiText(dn).get());
}

EnrollList CCertEnrollCtrlBase::getDistinctNameKeyValuePair(const std::string& dn, int32_t index) {
    return ENROLL_LIST(getDistinctNameKeyValuePair, kEmptyText, AnsiText(dn).get(), index);
}

// -2 is both the start value and the failure value, so a call that cannot be made and a library
// that writes no result both give -2.
int32_t CCertEnrollCtrlBase::compareCertTime(const std::string& first, const std::string& second) {
    return CallNumber<enroll::abi::compareCertTime>("compareCertTime", -2, -2,
                                                    AnsiText(first).get(), AnsiText(second).get());
}

std::string CCertEnrollCtrlBase::genSecureAuthCode(const std::string& refNo,
                                                   const std::string& authCode,
                                                   const std::string& p10) {
    // Each argument becomes its own ANSI BSTR; all three temporaries live until the call returns.
    return ENROLL_TEXT(genSecureAuthCode, AnsiText(refNo).get(), AnsiText(authCode).get(),
                       AnsiText(p10).get());
}

EnrollList CCertEnrollCtrlBase::getX509CertInfo(const std::string& cert) {
    // Starts as an empty BSTR, and the failure mark is VT_EMPTY.
    return ENROLL_LIST(getX509CertInfo, kEmptyText, AnsiText(cert).get());
}

std::string CCertEnrollCtrlBase::getX509FromP7Cert(const std::string& p7) {
    return ENROLL_TEXT(getX509FromP7Cert, AnsiText(p7).get());
}

// ---- CCertEnrollRSACSP ----

int32_t CCertEnrollRSACSP::rsa_csp_getCountOfCert() {
    // -1 when the library cannot be called, as for every ENROLL_COUNT.
    return ENROLL_COUNT(rsa_csp_getCountOfCert);
}

EnrollList CCertEnrollRSACSP::rsa_csp_getCertInfo(int32_t index) {
    return ENROLL_LIST(rsa_csp_getCertInfo, kEmptyText, index);
}

bool CCertEnrollRSACSP::rsa_csp_delContainer(const std::string& provider,
                                             const std::string& container) {
    // True only means the export ran; whether the container was deleted is not checked.
    return ENROLL_DONE(rsa_csp_delContainer, AnsiText(provider).get(), AnsiText(container).get());
}

void CCertEnrollRSACSP::rsa_csp_setProvider(const std::string& provider) {
    ENROLL_DONE(rsa_csp_setProvider, AnsiText(provider).get());
}

EnrollList CCertEnrollRSACSP::rsa_csp_listProvider() {
    return ENROLL_LIST(rsa_csp_listProvider, kEmptyText);
}

bool CCertEnrollRSACSP::rsa_csp_createContainer(const std::string& container) {
    return ENROLL_DONE(rsa_csp_createContainer, AnsiText(container).get());
}

bool CCertEnrollRSACSP::rsa_csp_deleteContainer(const std::string& container) {
    return ENROLL_DONE(rsa_csp_deleteContainer, AnsiText(container).get());
}

std::string CCertEnrollRSACSP::rsa_csp_genContainer() {
    return ENROLL_TEXT(rsa_csp_genContainer);
}

EnrollList CCertEnrollRSACSP::rsa_csp_genContainerP10(bool sign, int32_t keySize,
                                                      const std::string& dnUtf8,
                                                      const std::string& digestOid,
                                                      const std::string& publicKeyOid,
                                                      const std::string& signatureOid,
                                                      bool exportable, bool protect) {
    // The distinguished name goes in as UTF-8 text, the other texts as ANSI. `protect` goes as a
    // 16-bit 1 or 0 rather than a VARIANT_BOOL, unlike `sign` and `exportable`; the list starts as
    // kEmpty.
    return ENROLL_LIST(rsa_csp_genContainerP10, kEmpty, Flag(sign), keySize, Utf8Text(dnUtf8).get(),
                       AnsiText(digestOid).get(), AnsiText(publicKeyOid).get(),
                       AnsiText(signatureOid).get(), Flag(exportable),
                       static_cast<int16_t>(protect ? 1 : 0));
}

std::string CCertEnrollRSACSP::rsa_csp_genP10(const std::string& container, bool sign,
                                              int32_t keySize, const std::string& dnUtf8,
                                              const std::string& digestOid,
                                              const std::string& publicKeyOid,
                                              const std::string& signatureOid, bool exportable,
                                              bool protect) {
    // The same argument forms as rsa_csp_genContainerP10, with the container named first, and a
    // text result in place of a list.
    return ENROLL_TEXT(rsa_csp_genP10, AnsiText(container).get(), Flag(sign), keySize,
                       Utf8Text(dnUtf8).get(), AnsiText(digestOid).get(),
                       AnsiText(publicKeyOid).get(), AnsiText(signatureOid).get(), Flag(exportable),
                       static_cast<int16_t>(protect ? 1 : 0));
}

std::string CCertEnrollRSACSP::rsa_csp_genEncKeyPair() {
    return ENROLL_TEXT(rsa_csp_genEncKeyPair);
}

bool CCertEnrollRSACSP::rsa_csp_delEncKeyPair() {
    return ENROLL_DONE(rsa_csp_delEncKeyPair);
}

bool CCertEnrollRSACSP::rsa_csp_importX509CertToStore(const std::string& cert, bool root) {
    // `root` becomes VARIANT_TRUE or VARIANT_FALSE through Flag.
    return ENROLL_DONE(rsa_csp_importX509CertToStore, AnsiText(cert).get(), Flag(root));
}

bool CCertEnrollRSACSP::rsa_csp_delX509CertInStore(const std::string& issuer,
                                                   const std::string& serial) {
    int32_t cell = 0;  // written by the library, not read
    // `cell` is local, so the pointer stays valid until the library call returns.
    return ENROLL_DONE(rsa_csp_delX509CertInStore, AnsiText(issuer).get(), AnsiText(serial).get(),
                       &cell);
}

bool CCertEnrollRSACSP::rsa_csp_importSignX509Cert(const std::string& container,
                                                   const std::string& cert) {
    // Like every ENROLL_IMPORT, this is false and logged when the library reports an error text
    // after the call.
    return ENROLL_IMPORT(rsa_csp_importSignX509Cert, AnsiText(container).get(),
                         AnsiText(cert).get());
}

bool CCertEnrollRSACSP::rsa_csp_importEncX509Cert(const std::string& container,
                                                  const std::string& cert,
                                                  const std::string& encPrivateKey,
                                                  const std::string& ukek, bool exportable,
                                                  bool protect) {
    // The six arguments go in this order; exportable and protect both go as VARIANT_BOOLs here.
    return ENROLL_IMPORT(rsa_csp_importEncX509Cert, AnsiText(container).get(), AnsiText(cert).get(),
                         AnsiText(encPrivateKey).get(), AnsiText(ukek).get(), Flag(exportable),
                         Flag(protect));
}

bool CCertEnrollRSACSP::rsa_csp_importSignP7Cert(const std::string& container,
                                                 const std::string& p7) {
    return ENROLL_IMPORT(rsa_csp_importSignP7Cert, AnsiText(container).get(), AnsiText(p7).get());
}

bool CCertEnrollRSACSP::rsa_csp_importEncP7Cert(const std::string& container, const std::string& p7,
                                                const std::string& encPrivateKey,
                                                const std::string& ukek, bool exportable,
                                                bool protect) {
    return ENROLL_IMPORT(rsa_csp_importEncP7Cert, AnsiText(container).get(), AnsiText(p7).get(),
                         AnsiText(encPrivateKey).get(), AnsiText(ukek).get(), Flag(exportable),
                         Flag(protect));
}

std::string CCertEnrollRSACSP::rsa_csp_exportSignX509Cert(const std::string& container) {
    return ENROLL_TEXT(rsa_csp_exportSignX509Cert, AnsiText(container).get());
}

std::string CCertEnrollRSACSP::rsa_csp_exportEncX509Cert(const std::string& container) {
    return ENROLL_TEXT(rsa_csp_exportEncX509Cert, AnsiText(container).get());
}

std::string CCertEnrollRSACSP::rsa_csp_exportPfxCert(const std::string& issuer,
                                                     const std::string& serial,
                                                     const std::string& password, bool saveAs) {
    // The password passes through AnsiText like every other text argument.
    return ENROLL_TEXT(rsa_csp_exportPfxCert, AnsiText(issuer).get(), AnsiText(serial).get(),
                       AnsiText(password).get(), Flag(saveAs));
}

std::string CCertEnrollRSACSP::rsa_csp_exportContainerPfxCert(const std::string& container,
                                                              bool signCert,
                                                              const std::string& password,
                                                              bool saveAs) {
    return ENROLL_TEXT(rsa_csp_exportContainerPfxCert, AnsiText(container).get(), Flag(signCert),
                       AnsiText(password).get(), Flag(saveAs));
}

std::string CCertEnrollRSACSP::rsa_csp_signData(const std::string& container,
                                                const std::string& plainText,
                                                const std::string& digestOid) {
    return ENROLL_TEXT(rsa_csp_signData, AnsiText(container).get(), AnsiText(plainText).get(),
                       AnsiText(digestOid).get());
}

bool CCertEnrollRSACSP::rsa_csp_verifySignData(const std::string& container,
                                               const std::string& plainText,
                                               const std::string& digestOid,
                                               const std::string& signature) {
    // True only when the library answers VARIANT_TRUE. A failed call and a signature that does not
    // match both give false.
    return ENROLL_YES_NO(rsa_csp_verifySignData, AnsiText(container).get(),
                         AnsiText(plainText).get(), AnsiText(digestOid).get(),
                         AnsiText(signature).get());
}

std::string CCertEnrollRSACSP::rsa_csp_encryptData(const std::string& container,
                                                   const std::string& plainText) {
    return ENROLL_TEXT(rsa_csp_encryptData, AnsiText(container).get(), AnsiText(plainText).get());
}

std::string CCertEnrollRSACSP::rsa_csp_decryptData(const std::string& container,
                                                   const std::string& cipherText) {
    return ENROLL_TEXT(rsa_csp_decryptData, AnsiText(container).get(), AnsiText(cipherText).get());
}

// ---- CCertEnrollSM2CSPCFCA ----

int32_t CCertEnrollSM2CSPCFCA::sm_csp_cfca_getCountOfCert() {
    return ENROLL_COUNT(sm_csp_cfca_getCountOfCert);
}

EnrollList CCertEnrollSM2CSPCFCA::sm_csp_cfca_getCertInfo(int32_t index) {
    // The one list whose failure mark is VT_NULL.
    return CallList<enroll::abi::sm_csp_cfca_getCertInfo>("sm_csp_cfca_getCertInfo", kEmptyText,
                                                          VT_NULL, index);
}

bool CCertEnrollSM2CSPCFCA::sm_csp_cfca_delContainer(const std::string& provider,
                                                     const std::string& container) {
    return ENROLL_DONE(sm_csp_cfca_delContainer, AnsiText(provider).get(),
                       AnsiText(container).get());
}

void CCertEnrollSM2CSPCFCA::sm_csp_cfca_setProvider(const std::string& provider) {
    ENROLL_DONE(sm_csp_cfca_setProvider, AnsiText(provider).get());
}

EnrollList CCertEnrollSM2CSPCFCA::sm_csp_cfca_listProvider() {
    return ENROLL_LIST(sm_csp_cfca_listProvider, kEmptyText);
}

bool CCertEnrollSM2CSPCFCA::sm_csp_cfca_createContainer(const std::string& container) {
    return ENROLL_DONE(sm_csp_cfca_createContainer, AnsiText(container).get());
}

bool CCertEnrollSM2CSPCFCA::sm_csp_cfca_deleteContainer(const std::string& container) {
    return ENROLL_DONE(sm_csp_cfca_deleteContainer, AnsiText(container).get());
}

std::string CCertEnrollSM2CSPCFCA::sm_csp_cfca_genContainer() {
    return ENROLL_TEXT(sm_csp_cfca_genContainer);
}

EnrollList CCertEnrollSM2CSPCFCA::sm_csp_cfca_genContainerP10Encpubkey(const std::string& dnUtf8) {
    // The list starts as kEmpty; the name goes in as UTF-8.
    return ENROLL_LIST(sm_csp_cfca_genContainerP10Encpubkey, kEmpty, Utf8Text(dnUtf8).get());
}

EnrollList CCertEnrollSM2CSPCFCA::sm_csp_cfca_genP10Encpubkey(const std::string& container,
                                                              const std::string& dnUtf8) {
    // The container goes in as ANSI and the name as UTF-8, in that order.
    return ENROLL_LIST(sm_csp_cfca_genP10Encpubkey, kEmpty, AnsiText(container).get(),
                       Utf8Text(dnUtf8).get());
}

bool CCertEnrollSM2CSPCFCA::sm_csp_cfca_importSignX509Cert(const std::string& container,
                                                           const std::string& cert) {
    return ENROLL_IMPORT(sm_csp_cfca_importSignX509Cert, AnsiText(container).get(),
                         AnsiText(cert).get());
}

bool CCertEnrollSM2CSPCFCA::sm_csp_cfca_importEncX509Cert(const std::string& container,
                                                          const std::string& cert,
                                                          const std::string& encPrivateKey) {
    // The encrypted private key is the third text argument; unlike the RSA form, there are no
    // exportable or protect flags.
    return ENROLL_IMPORT(sm_csp_cfca_importEncX509Cert, AnsiText(container).get(),
                         AnsiText(cert).get(), AnsiText(encPrivateKey).get());
}

std::string CCertEnrollSM2CSPCFCA::sm_csp_cfca_signData(const std::string& container,
                                                        const std::string& plainText) {
    return ENROLL_TEXT(sm_csp_cfca_signData, AnsiText(container).get(), AnsiText(plainText).get());
}

// ---- CCertEnrollSM2SKF ----

int32_t CCertEnrollSM2SKF::sm_skf_getCountOfCert() {
    return ENROLL_COUNT(sm_skf_getCountOfCert);
}

EnrollList CCertEnrollSM2SKF::sm_skf_getCertInfo(int32_t index) {
    return ENROLL_LIST(sm_skf_getCertInfo, kEmptyText, index);
}

bool CCertEnrollSM2SKF::sm_skf_delContainer(const std::string& provider, const std::string& device,
                                            const std::string& application,
                                            const std::string& container, bool verifyPin) {
    // verifyPin goes as a VARIANT_BOOL after the four names.
    return ENROLL_DONE(sm_skf_delContainer, AnsiText(provider).get(), AnsiText(device).get(),
                       AnsiText(application).get(), AnsiText(container).get(), Flag(verifyPin));
}

EnrollList CCertEnrollSM2SKF::sm_skf_listProvider() {
    return ENROLL_LIST(sm_skf_listProvider, kEmptyText);
}

EnrollList CCertEnrollSM2SKF::sm_skf_listDevice(const std::string& provider) {
    return ENROLL_LIST(sm_skf_listDevice, kEmptyText, AnsiText(provider).get());
}

EnrollList CCertEnrollSM2SKF::sm_skf_getDeviceInfo(const std::string& provider,
                                                   const std::string& device) {
    return ENROLL_LIST(sm_skf_getDeviceInfo, kEmptyText, AnsiText(provider).get(),
                       AnsiText(device).get());
}

bool CCertEnrollSM2SKF::sm_skf_useDevice(const std::string& provider, const std::string& device,
                                         bool bySerialNumber) {
    // bySerialNumber is passed as a flag; how the library reads `device` with it is up to the
    // library.
    return ENROLL_DONE(sm_skf_useDevice, AnsiText(provider).get(), AnsiText(device).get(),
                       Flag(bySerialNumber));
}

EnrollList CCertEnrollSM2SKF::sm_skf_listApplication(const std::string& provider,
                                                     const std::string& device) {
    return ENROLL_LIST(sm_skf_listApplication, kEmptyText, AnsiText(provider).get(),
                       AnsiText(device).get());
}

bool CCertEnrollSM2SKF::sm_skf_setDevice(const std::string& provider, const std::string& device,
                                         const std::string& application) {
    return ENROLL_DONE(sm_skf_setDevice, AnsiText(provider).get(), AnsiText(device).get(),
                       AnsiText(application).get());
}

bool CCertEnrollSM2SKF::sm_skf_VerifyPin(const std::string& pin) {
    // A wrong PIN and a library that cannot be called both read as false.
    return ENROLL_YES_NO(sm_skf_VerifyPin, AnsiText(pin).get());
}

bool CCertEnrollSM2SKF::sm_skf_VerifyPinOfCtrl() {
    return ENROLL_YES_NO(sm_skf_VerifyPinOfCtrl);
}

EnrollList CCertEnrollSM2SKF::sm_skf_GetPinInfo() {
    return ENROLL_LIST(sm_skf_GetPinInfo, kEmptyText);
}

EnrollList CCertEnrollSM2SKF::sm_skf_listContainer() {
    return ENROLL_LIST(sm_skf_listContainer, kEmptyText);
}

bool CCertEnrollSM2SKF::sm_skf_createContainer(const std::string& container) {
    return ENROLL_DONE(sm_skf_createContainer, AnsiText(container).get());
}

bool CCertEnrollSM2SKF::sm_skf_deleteContainer(const std::string& container) {
    return ENROLL_DONE(sm_skf_deleteContainer, AnsiText(container).get());
}

bool CCertEnrollSM2SKF::sm_skf_writeData(const std::string& data) {
    // True only means the export ran; nothing is read back.
    return ENROLL_DONE(sm_skf_writeData, AnsiText(data).get());
}

std::string CCertEnrollSM2SKF::sm_skf_readData() {
    return ENROLL_TEXT(sm_skf_readData);
}

std::string CCertEnrollSM2SKF::sm_skf_genContainer() {
    return ENROLL_TEXT(sm_skf_genContainer);
}

EnrollList CCertEnrollSM2SKF::sm_skf_genContainerP10(const std::string& dnUtf8,
                                                     const std::string& signerId, bool useId) {
    // The name goes in as UTF-8, the signer identifier as ANSI, and useId as a VARIANT_BOOL; the
    // list starts as kEmpty.
    return ENROLL_LIST(sm_skf_genContainerP10, kEmpty, Utf8Text(dnUtf8).get(),
                       AnsiText(signerId).get(), Flag(useId));
}

std::string CCertEnrollSM2SKF::sm_skf_genP10(const std::string& container,
                                             const std::string& dnUtf8, const std::string& signerId,
                                             bool useId) {
    return ENROLL_TEXT(sm_skf_genP10, AnsiText(container).get(), Utf8Text(dnUtf8).get(),
                       AnsiText(signerId).get(), Flag(useId));
}

std::string CCertEnrollSM2SKF::sm_skf_getEnveloped(const std::string& cert, int32_t algorithm,
                                                   const std::string& encPrivateKey,
                                                   const std::string& ukek) {
    // `algorithm` goes to the library unchanged, as a 32-bit integer.
    return ENROLL_TEXT(sm_skf_getEnveloped, AnsiText(cert).get(), algorithm,
                       AnsiText(encPrivateKey).get(), AnsiText(ukek).get());
}

bool CCertEnrollSM2SKF::sm_skf_importSignX509Cert(const std::string& container,
                                                  const std::string& cert) {
    return ENROLL_IMPORT(sm_skf_importSignX509Cert, AnsiText(container).get(),
                         AnsiText(cert).get());
}

bool CCertEnrollSM2SKF::sm_skf_importEncX509Cert(const std::string& container,
                                                 const std::string& cert,
                                                 const std::string& encPrivateKey) {
    return ENROLL_IMPORT(sm_skf_importEncX509Cert, AnsiText(container).get(), AnsiText(cert).get(),
                         AnsiText(encPrivateKey).get());
}

std::string CCertEnrollSM2SKF::sm_skf_exportSignX509Cert(const std::string& container) {
    return ENROLL_TEXT(sm_skf_exportSignX509Cert, AnsiText(container).get());
}

std::string CCertEnrollSM2SKF::sm_skf_exportEncX509Cert(const std::string& container) {
    return ENROLL_TEXT(sm_skf_exportEncX509Cert, AnsiText(container).get());
}

std::string CCertEnrollSM2SKF::sm_skf_signData(const std::string& container,
                                               const std::string& plainText,
                                               const std::string& signerId, bool useId) {
    // The signer identifier and useId follow the texts, as in sm_skf_genP10.
    return ENROLL_TEXT(sm_skf_signData, AnsiText(container).get(), AnsiText(plainText).get(),
                       AnsiText(signerId).get(), Flag(useId));
}

bool CCertEnrollSM2SKF::sm_skf_verifySignData(const std::string& container,
                                              const std::string& plainText,
                                              const std::string& signature,
                                              const std::string& signerId, bool useId) {
    // Yes only on VARIANT_TRUE; the signature is the third text argument.
    return ENROLL_YES_NO(sm_skf_verifySignData, AnsiText(container).get(),
                         AnsiText(plainText).get(), AnsiText(signature).get(),
                         AnsiText(signerId).get(), Flag(useId));
}

std::string CCertEnrollSM2SKF::sm_skf_encryptData(const std::string& container,
                                                  const std::string& plainText) {
    return ENROLL_TEXT(sm_skf_encryptData, AnsiText(container).get(), AnsiText(plainText).get());
}

std::string CCertEnrollSM2SKF::sm_skf_decryptData(const std::string& container,
                                                  const std::string& cipherText) {
    // An empty text can mean the library returned nothing, could not be called, or threw an
    // exception.
    return ENROLL_TEXT(sm_skf_decryptData, AnsiText(container).get(), AnsiText(cipherText).get());
}

#undef ENROLL_DONE
#undef ENROLL_TEXT
#undef ENROLL_STATUS_TEXT
#undef ENROLL_LIST
#undef ENROLL_COUNT
#undef ENROLL_IMPORT
#undef ENROLL_YES_NO

}  // namespace quilmark::enroll
