#pragma once
// A fresh per-user profile for one test: a temporary folder that HOME, XDG_DATA_HOME and
// XDG_RUNTIME_DIR point into while the object lives. The old values come back and the folder
// is removed when it goes.

#include <optional>
#include <string>

namespace quilmark::testing {

class ScopedProfile {
  public:
    ScopedProfile();
    ~ScopedProfile();
    ScopedProfile(const ScopedProfile&) = delete;
    ScopedProfile& operator=(const ScopedProfile&) = delete;

    // The temporary folder itself.
    const std::string& folder() const { return folder_; }
    // The profile root the service sees: <folder>/data/orvex-quilmark.
    std::string root() const { return folder_ + "/data/orvex-quilmark"; }

  private:
    std::string folder_;
    std::optional<std::string> oldHome_, oldData_, oldRuntime_;
};

// One environment variable set (or, with nullopt, removed) while the object lives; the old
// value comes back when it goes.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// A temporary folder removed with everything in it when the object goes.
class TemporaryFolder {
  public:
    explicit TemporaryFolder(const std::string& prefix = "quilmark");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace quilmark::testing
