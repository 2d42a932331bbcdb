#include "service/extension/extension_library.h"

#include <algorithm>
#include <new>
#include <vector>

#include "service/common/log_sink.h"
#include "service/platform/dynamic_library.h"
#include "service/platform/library_allow_list.h"

namespace quilmark::extension {

namespace {

// The function shapes a library offers. The Windows build calls the output-buffer form with the
// stdcall convention for one path and the cdecl convention for the other; on this platform there
// is one C calling convention, so both paths call through the same pointer type.
using ZeroArgumentFunction = int32_t (*)();
using OutputBufferFunction = int32_t (*)(char* buffer, int32_t* length);

// `extensionLibrary`: built on first use and never destroyed, so the library stays loaded while
// the process ends.
platform::DynamicLibrary& Library() {
    static platform::DynamicLibrary* library = new platform::DynamicLibrary;
    return *library;
}

[[noreturn]] void CannotLoad(const std::string& why) {
    throw OperationFailure(err::kLibraryNotLoaded, why);
}

// The address of `functionName` in the loaded library; -20001 when none is loaded, -20216 when it
// defines no such function itself (a function of a library it uses, such as the C library's,
// is not one of its own). A name with a zero octet in it names no function: the loader would
// look up only its part before the zero.
void* LookUp(const std::string& functionName) {
    const platform::DynamicLibrary& library = Library();
    if (!library.loaded()) throw OperationFailure(err::kGeneral, "no extension library is loaded");
    std::string why = "the name holds a zero octet";
    void* address = functionName.find('\0') == std::string::npos
                        ? library.OwnFunction(functionName.c_str(), why)
                        : nullptr;
    if (address == nullptr) {
        throw OperationFailure(err::kNoSuchFunction, "extension library " + library.path() +
                                                         " has no function " + functionName + ": " +
                                                         why);
    }
    return address;
}

// The function about to run, named in the log first: a library that hangs or ends the process
// is found by the last line.
void LogCall(const std::string& functionName) {
    LogToSink(kServiceLogSource,
              "calling function " + functionName + " of extension library " + Library().path(), 0);
}

}  // namespace

void LoadExtensionLibrary(const std::string& path) {
    platform::DynamicLibrary& library = Library();
    library.Free();
    if (path.find('\0') != std::string::npos) CannotLoad("library path holds a zero octet");
    const auto list = platform::CurrentLibraryAllowList();
    if (!list) CannotLoad("library " + path + " refused: no library list is in force");
    const platform::LibraryAllowList::Decision decision =
        list->Check(platform::LibraryKind::kExtension, path);
    if (!decision.allowed) CannotLoad(decision.reason);
    if (!library.Load(decision.loadPath)) {
        CannotLoad("library " + decision.loadPath + " cannot be loaded: " + library.LastError());
    }
}

void FreeExtensionLibrary() {
    Library().Free();
}

bool ExtensionLibraryLoaded() {
    return Library().loaded();
}

int32_t CallWithoutArguments(const std::string& functionName) {
    auto function = reinterpret_cast<ZeroArgumentFunction>(LookUp(functionName));
    LogCall(functionName);
    return function();
}

OutputBufferResult CallWithOutputBuffer(const std::string& functionName, int64_t size) {
    if (!Library().loaded())
        throw OperationFailure(err::kGeneral, "no extension library is loaded");
    if (size < 1) throw OperationFailure(err::kGeneral, "parameter \"OutCharLen\" is below 1");
    if (size > kMaxOutputBufferSize) {
        throw OperationFailure(err::kGeneral, "parameter \"OutCharLen\" is above 16 MiB");
    }
    auto function = reinterpret_cast<OutputBufferFunction>(LookUp(functionName));

    // One octet more than the library is told of, always zero: whatever the library does with
    // the buffer, the text read back ends inside it.
    std::vector<char> buffer;
    try {
        buffer.assign(static_cast<size_t>(size) + 1, '\0');
    } catch (const std::bad_alloc&) {
        throw OperationFailure(err::kGeneral, "output buffer cannot be allocated");
    }
    int32_t length = static_cast<int32_t>(size);
    OutputBufferResult out;
    LogCall(functionName);
    out.result = function(buffer.data(), &length);
    // The length the library leaves behind is not used: the text is read from the size handed
    // out.
    const auto end = buffer.begin() + size;
    out.data.assign(buffer.begin(), std::find(buffer.begin(), end, '\0'));
    return out;
}

}  // namespace quilmark::extension
