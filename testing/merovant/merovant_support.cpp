/*
 * Provides the shared plumbing for the merovant entry points: a process-wide last error text,
 * switches read from the MEROVANT_* environment variables (injected failures, canned answers, odd
 * list shapes, a trace file, the handle value), conversion between UTF-8 and BSTR, and filling of
 * output VARIANTs with SAFEARRAY lists. LibraryState keeps a provider and a container as
 * "key=value" lines in a file under <profile>/merovant, rewritten atomically with mode 0600.
 */
#include "testing/merovant/merovant_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "service/platform/crypt/atomic_file.h"
#include "service/platform/crypt/cert_text.h"
#include "service/platform/known_folders.h"

namespace merovant {

namespace {

// A function-local static, so it is created on first use and shared by every caller in the
// process.
std::string& LastErrorText() {
    static std::string text;
    return text;
}

// "<function>:<rest>" in the variable `name` when it names `function`. The variable may hold
// several such settings, one a line; the first for `function` counts.
std::optional<std::string> SwitchFor(const char* name, const char* function) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    const std::string settings = value;
    const std::string target = function;
    // Using "<=" also checks the empty setting after a trailing newline. Example: "Sign\nVerify:x"
    // with function "Verify" skips "Sign", then returns "x"; a bare "Sign" line gives the empty
    // text, which differs from nullopt.
    for (size_t start = 0; start <= settings.size();) {
        size_t end = settings.find('\n', start);
        if (end == std::string::npos) end = settings.size();
        const std::string setting = settings.substr(start, end - start);
        if (setting == target) return std::string();
        // The colon must follow the name directly, so "SignData:x" does not count for "Sign".
        if (setting.size() > target.size() && setting.compare(0, target.size(), target) == 0 &&
            setting[target.size()] == ':') {
            return setting.substr(target.size() + 1);
        }
        start = end + 1;
    }
    return std::nullopt;
}

// The length is passed explicitly, so embedded NULs survive; the caller owns the returned BSTR.
BSTR NewText(const std::string& utf8) {
    std::u16string wide = quilmark::platform::crypt::Utf8ToUtf16(utf8);
    return SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
}

// SafeArrayPutElement stores a copy, so clearing the local VARIANT afterwards frees only the local
// BSTR.
void PutVariant(SAFEARRAY* array, int32_t index, VARIANT& element) {
    SafeArrayPutElement(array, &index, &element);
    VariantClear(&element);
}

}  // namespace

// Unset or empty gives kHandleValue; strtol in base 10 gives 0 for text that is not a number.
int32_t HandleValue() {
    const char* value = std::getenv("MEROVANT_HANDLE");
    if (value == nullptr || *value == '\0') return kHandleValue;
    return static_cast<int32_t>(std::strtol(value, nullptr, 10));
}

void SetLastError(std::string text) {
    LastErrorText() = std::move(text);
}

void ClearLastError() {
    LastErrorText().clear();
}

const std::string& LastError() {
    return LastErrorText();
}

// A bare function name gives a default message, "<function> failed on request"; "<function>:text"
// gives that text.
std::optional<std::string> InjectedFailure(const char* function) {
    auto text = SwitchFor("MEROVANT_FAIL", function);
    if (text && text->empty()) *text = std::string(function) + " failed on request";
    return text;
}

std::string OddListForm(const char* function) {
    return SwitchFor("MEROVANT_ODD_LIST", function).value_or("");
}

// "f:a|b" gives {"a","b"}; "f" or "f:" gives an empty list; "f:a||b" gives {"a","","b"}.
std::optional<std::vector<std::string>> CannedAnswer(const char* function) {
    auto setting = SwitchFor("MEROVANT_ANSWER", function);
    if (!setting) return std::nullopt;
    std::vector<std::string> entries;
    if (setting->empty()) return entries;
    size_t start = 0;
    for (;;) {
        size_t bar = setting->find('|', start);
        // When no bar is found, bar - start is very large, so substr takes the rest of the
        // setting.
        entries.push_back(setting->substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return entries;
}

// Appends one tab-separated line per call, opening and closing the file each time.
void Trace(const char* function, const std::vector<std::string>& arguments) {
    const char* path = std::getenv("MEROVANT_TRACE");
    if (path == nullptr || *path == '\0') return;
    std::string line = function;
    for (const auto& argument : arguments) line += "\t" + argument;
    std::ofstream(path, std::ios::app) << line << "\n";
}

std::string Utf8(BSTR text) {
    if (text == nullptr) return {};
    return quilmark::platform::crypt::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

std::string Number(int64_t value) {
    return std::to_string(value);
}

void WriteText(BSTR* output, const std::string& utf8) {
    if (output == nullptr) throw LibraryError("no place for the output text");
    *output = NewText(utf8);
}

// oddForm "text" and "null" replace the list; "matrix" gives a 2×2 array of "cell" whatever the
// entries; "ints" gives a VT_I4 vector with the entries' length; "numbers" gives VT_I4 VARIANTs;
// any other value gives the entries as BSTRs.
void WriteList(VARIANT* output, const std::vector<std::string>& entries,
               const std::string& oddForm) {
    if (output == nullptr) throw LibraryError("no place for the output list");
    // Frees whatever the caller's VARIANT held before it is overwritten.
    VariantClear(output);
    if (oddForm == "text") {
        output->bstrVal = NewText("not a list");
        output->vt = VT_BSTR;
        return;
    }
    if (oddForm == "null") {
        output->vt = VT_NULL;
        return;
    }
    SAFEARRAY* array = nullptr;
    if (oddForm == "matrix") {
        // Each bound is {element count, lower bound}, so both dimensions run from 0 to 1.
        SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
        array = SafeArrayCreate(VT_VARIANT, 2, bounds);
        for (int32_t i = 0; i < 2; ++i) {
            for (int32_t j = 0; j < 2; ++j) {
                VARIANT element;
                VariantInit(&element);
                element.bstrVal = NewText("cell");
                element.vt = VT_BSTR;
                int32_t indices[2] = {j, i};
                SafeArrayPutElement(array, indices, &element);
                VariantClear(&element);
            }
        }
    } else if (oddForm == "ints") {
        array = SafeArrayCreateVector(VT_I4, 0, static_cast<uint32_t>(entries.size()));
        for (int32_t i = 0; i < static_cast<int32_t>(entries.size()); ++i) {
            int32_t value = 0x41414141;
            SafeArrayPutElement(array, &i, &value);
        }
    } else {
        array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(entries.size()));
        for (int32_t i = 0; i < static_cast<int32_t>(entries.size()); ++i) {
            VARIANT element;
            VariantInit(&element);
            if (oddForm == "numbers") {
                element.lVal = 0x41414141;
                element.vt = VT_I4;
            } else {
                element.bstrVal = NewText(entries[i]);
                element.vt = VT_BSTR;
            }
            PutVariant(array, i, element);
        }
    }
    // After VariantClear, a failed creation leaves the output empty and throws.
    if (array == nullptr) throw LibraryError("out of memory");
    output->parray = array;
    // VT_I4 is used only for "ints"; every other shape holds VARIANT elements.
    output->vt = static_cast<VARTYPE>(VT_ARRAY | (oddForm == "ints" ? VT_I4 : VT_VARIANT));
}

// Replaces any previous content with a bare type mark, holding no value.
void MarkListFailed(VARIANT* output, VARTYPE mark) {
    if (output == nullptr) return;
    VariantClear(output);
    output->vt = mark;
}

// Creates the folder with mode 0700 on every call, so the folder is ready before any read or
// write.
std::string LibraryState::Folder() {
    auto root = quilmark::platform::ProfileRoot();
    if (!root) throw LibraryError("no user profile (HOME is not set)");
    std::string folder = *root + "/merovant";
    if (!quilmark::platform::MakeFolders(folder, 0700)) {
        throw LibraryError("cannot create " + folder);
    }
    return folder;
}

// A missing file gives an empty provider and container. Lines without '=' are skipped, a value may
// itself contain '=', other keys are ignored and a later duplicate key wins.
LibraryState LibraryState::Load(const std::string& file) {
    LibraryState state;
    state.file = file;
    std::ifstream text(Folder() + "/" + file);
    std::string line;
    while (std::getline(text, line)) {
        auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "provider") state.provider = value;
        if (key == "container") state.container = value;
    }
    return state;
}

// Both keys are always written, even when their values are empty.
void LibraryState::Save() const {
    std::string text = "provider=" + provider + "\ncontainer=" + container + "\n";
    std::vector<uint8_t> octets(text.begin(), text.end());
    if (!quilmark::platform::crypt::WriteFileAtomically(Folder() + "/" + file, octets, 0600)) {
        throw LibraryError("cannot save the library state");
    }
}

}  // namespace merovant
