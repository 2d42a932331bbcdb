#include "testing/scoped_profile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace quilmark::testing {

namespace {

std::optional<std::string> Get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

std::string MakeTemporaryFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(const char* name, const std::optional<std::string>& value)
    : name_(name), old_(Get(name)) {
    Restore(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    Restore(name_, old_);
}

TemporaryFolder::TemporaryFolder(const std::string& prefix) : path_(MakeTemporaryFolder(prefix)) {}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedProfile::ScopedProfile()
    : folder_(MakeTemporaryFolder("quilmark-profile")),
      oldHome_(Get("HOME")),
      oldData_(Get("XDG_DATA_HOME")),
      oldRuntime_(Get("XDG_RUNTIME_DIR")) {
    mkdir((folder_ + "/home").c_str(), 0700);
    mkdir((folder_ + "/data").c_str(), 0700);
    mkdir((folder_ + "/run").c_str(), 0700);
    setenv("HOME", (folder_ + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder_ + "/run").c_str(), 1);
}

ScopedProfile::~ScopedProfile() {
    Restore("HOME", oldHome_);
    Restore("XDG_DATA_HOME", oldData_);
    Restore("XDG_RUNTIME_DIR", oldRuntime_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace quilmark::testing
