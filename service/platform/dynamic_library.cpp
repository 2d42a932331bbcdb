#include "service/platform/dynamic_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <utility>

namespace quilmark::platform {

DynamicLibrary::~DynamicLibrary() {
    Free();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        Free();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool DynamicLibrary::Load(const std::string& path) {
    Free();
    error_.clear();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* message = dlerror();
        error_ = message ? message : "cannot load library";
        return false;
    }
    path_ = path;
    return true;
}

void DynamicLibrary::Free() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    path_.clear();
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    return dlsym(handle_, name);
}

void* DynamicLibrary::OwnFunction(const char* name, std::string& why) const {
    void* address = Symbol(name);
    if (address == nullptr) {
        why = "no symbol of that name";
        return nullptr;
    }
    link_map* self = nullptr;
    Dl_info info{};
    void* entry = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &self) != 0 || self == nullptr ||
        dladdr1(address, &info, &entry, RTLD_DL_SYMENT) == 0 || info.dli_fname == nullptr) {
        why = "the symbol's library cannot be told";
        return nullptr;
    }
    if (self->l_name == nullptr || std::strcmp(info.dli_fname, self->l_name) != 0) {
        why = std::string("the symbol is defined by ") + info.dli_fname + ", not by this library";
        return nullptr;
    }
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    if (symbol == nullptr || info.dli_saddr != address ||
        ELF64_ST_TYPE(symbol->st_info) != STT_FUNC) {
        why = "the symbol is not a function";
        return nullptr;
    }
    return address;
}

std::string LibraryFileName(const std::string& baseName) {
    return baseName + ".so";
}

}  // namespace quilmark::platform
