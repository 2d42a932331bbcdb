#pragma once
// A fresh temporary folder that also serves as the test's per-user profile: HOME,
// XDG_DATA_HOME and XDG_RUNTIME_DIR point into it while the object lives.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quilmark::test {

class TempProfile {
public:
    TempProfile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quilmark-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        path_ = made ? made : "";
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        setenv("HOME", path_.c_str(), 1);
        setenv("XDG_DATA_HOME", (path_ + "/data").c_str(), 1);
        std::filesystem::create_directories(path_ + "/run");
        setenv("XDG_RUNTIME_DIR", (path_ + "/run").c_str(), 1);
    }
    ~TempProfile() {
        for (auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempProfile(const TempProfile&) = delete;
    TempProfile& operator=(const TempProfile&) = delete;

    const std::string& path() const { return path_; }
    // The profile root the service uses under this profile.
    std::string root() const { return path_ + "/data/orvex-quilmark"; }

private:
    std::string path_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace quilmark::test
