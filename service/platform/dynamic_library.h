#pragma once
// A loaded shared library (LoadLibraryA / GetProcAddress / FreeLibrary): dlopen with RTLD_NOW |
// RTLD_LOCAL, closed when the handle goes away. A path is used as given; a bare name follows
// the dynamic loader's search.
//
// On x86-64 there is one C calling convention, so functions that the Windows build declares
// __stdcall or __cdecl are both called through plain C function pointers.

#include <string>

namespace quilmark::platform {

class DynamicLibrary {
  public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads `path`; false (with LastError() set) when the loader refuses it.
    bool Load(const std::string& path);
    void Free();
    bool loaded() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }

    // The address of an exported symbol, or nullptr. The loader also searches the libraries
    // this one depends on (the C library among them).
    void* Symbol(const char* name) const;

    // The address of a function that this library itself defines and exports, or nullptr: a
    // name found only in a library it depends on (getpid in the C library), or naming data, is
    // not one of its functions, as GetProcAddress searches the one module only. `why` says
    // which when nullptr is returned.
    void* OwnFunction(const char* name, std::string& why) const;
    template <typename Fn>
    Fn Function(const char* name) const {
        return reinterpret_cast<Fn>(Symbol(name));
    }

    // The loader's message for the last failed Load.
    const std::string& LastError() const { return error_; }

  private:
    void* handle_ = nullptr;
    std::string path_;
    std::string error_;
};

// The platform's file name for a library base name: "Merovant" -> "Merovant.so".
std::string LibraryFileName(const std::string& baseName);

}  // namespace quilmark::platform
