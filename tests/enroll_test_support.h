#pragma once
// What the enrolment tests share: the built reference library, its test switches set for the
// life of an object, and its call trace.

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace quilmark::enrolltest {

// The reference library of this build, where the service finds it beside the program.
inline std::string BuildDirectory() {
    return std::string(QUILMARK_BINARY_DIR) + "/";
}
inline std::string ReferenceLibrary() {
    return BuildDirectory() + "x86/Merovant.so";
}

// Sets an environment variable while the object lives.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The lines of a MEROVANT_TRACE file.
inline std::vector<std::string> TraceLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream text(quilmark::testing::ReadFileText(path));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

}  // namespace quilmark::enrolltest
