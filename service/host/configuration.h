#pragma once
// The process-wide values set once at start-up and read afterwards: where the program and its
// two configuration files are, and the access-control value.

#include <cstdint>
#include <string>

namespace quilmark::host {

inline constexpr const char* kPortIniName = "OrvexQuilmarkCNGPort.ini";
inline constexpr const char* kAccessControlIniName = "OrvexQuilmarkCNGAccessControl.ini";
inline constexpr size_t kMaxPathBuffer = 260;  // 259 characters and the terminating zero

struct HostSettings {
    std::string exeDirectory;  // with its trailing "/", or "" for the current directory
    std::string portIniPath;
    std::string accessControlIniPath;
    std::string allowedOrigin;  // at most 259 characters
};

// The one instance; written during start-up only.
HostSettings& Host();

// Key "port" of section "port<slot>" of the port file (slots 1 to 9), 0 when absent.
int32_t ReadPortSetting(int slot);

// A slot's value names a port to bind only when it is 1 to 65535; anything else is skipped
// like an empty slot, so the published port is always the bound one.
bool IsUsablePort(int32_t value);

// Reads key "value" of section "setting" of the access-control file into Host().allowedOrigin.
void ReadAccessControlSetting();

// The pass phrase of cert/127key.pem: key "passphrase" of section "tls" of the port file,
// by default the pass phrase of the shipped key file.
std::string ReadKeyPassphraseSetting();
inline constexpr const char* kDefaultKeyPassphrase = "40719352";

// A folder the user names for the files pages save ("/QMFormFileGetFile"), besides the download
// folder: key "folder" of section "download" of the port file; empty when not set.
std::string ReadDownloadFolderSetting();

}  // namespace quilmark::host