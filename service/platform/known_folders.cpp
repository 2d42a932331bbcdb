#include "service/platform/known_folders.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quilmark::platform {

namespace {

std::optional<std::string> AppDataFolder(const char* leaf, bool create) {
    auto root = ProfileRoot();
    if (!root) return std::nullopt;
    std::string folder = *root + "/" + leaf;
    if (create) {
        if (!MakeFolders(folder, 0700)) return std::nullopt;
        if (!MakeFolders(folder + "/Temp", 0700)) return std::nullopt;
    }
    return folder;
}

}  // namespace

std::optional<std::string> ProfileRoot() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data) return std::string(data) + "/orvex-quilmark";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/share/orvex-quilmark";
    return std::nullopt;
}

std::optional<std::string> LocalAppDataFolder(bool create) {
    return AppDataFolder("Local", create);
}

std::optional<std::string> RoamingAppDataFolder(bool create) {
    return AppDataFolder("Roaming", create);
}

std::string ProgramDirectory(int argc, const char* const* argv) {
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) return "./";
    std::string program = argv[0];
    auto slash = program.rfind('/');
    if (slash == std::string::npos) return "";
    return program.substr(0, slash + 1);
}

bool MakeFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        // Parents that are made on the way get the same mode: they are the user's own folders.
        if (!MakeFolders(path.substr(0, slash), mode)) return false;
    }
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string AbsoluteProgramDirectory(const std::string& programDirectory) {
    if (!programDirectory.empty() && programDirectory.front() == '/') return programDirectory;
    if (programDirectory.empty()) {
        char executable[4096];
        ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
        if (length <= 0) return {};
        std::string path(executable, static_cast<size_t>(length));
        return path.substr(0, path.rfind('/') + 1);
    }
    char current[4096];
    if (getcwd(current, sizeof current) == nullptr) return {};
    std::string directory = current;
    if (directory.back() != '/') directory += '/';
    std::string relative = programDirectory;
    while (relative.rfind("./", 0) == 0) relative.erase(0, 2);
    return directory + relative;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace quilmark::platform
