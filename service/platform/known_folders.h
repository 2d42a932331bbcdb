#pragma once
// Where the service finds its own files and the current user's files.
// Everything per-user lives below one profile root:
//   $XDG_DATA_HOME/orvex-quilmark, else $HOME/.local/share/orvex-quilmark.

#include <optional>
#include <string>

namespace quilmark::platform {

// The profile root; nullopt when neither XDG_DATA_HOME nor HOME is set.
std::optional<std::string> ProfileRoot();

// <root>/Local, the local application-data folder. With `create`, the folder (0700) and its
// Temp folder are made when missing, as a Windows profile has them; nullopt when that fails.
std::optional<std::string> LocalAppDataFolder(bool create);

// <root>/Roaming, the roaming application-data folder; same create rule.
std::optional<std::string> RoamingAppDataFolder(bool create);

// The program's directory from the first argument: everything up to and including the last
// "/"; "" for a bare program name; "./" when there is no argument at all.
std::string ProgramDirectory(int argc, const char* const* argv);

// The program's directory as an absolute path with its trailing "/", fixed at start-up: a
// relative `programDirectory` is taken below the current directory, and "" (the program was
// found through PATH) is the directory of the running executable. "" when neither can be read.
std::string AbsoluteProgramDirectory(const std::string& programDirectory);

// Creates `path` and its missing parents with `mode`; true when the folder exists afterwards.
bool MakeFolders(const std::string& path, unsigned mode);

bool FileExists(const std::string& path);

}  // namespace quilmark::platform
