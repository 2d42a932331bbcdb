/*
 * Reads single values from the port and access-control profile files whose paths the shared Host()
 * settings hold, so start-up must set those paths before any reader here runs; Host() is a
 * function-local static made on first use.
 */
#include "service/host/configuration.h"

#include "service/platform/profile_file.h"

namespace quilmark::host {

HostSettings& Host() {
    static HostSettings settings;
    return settings;
}

int32_t ReadPortSetting(int slot) {
    return platform::GetProfileInt("port" + std::to_string(slot), "port", 0, Host().portIniPath);
}

bool IsUsablePort(int32_t value) {
    return value >= 1 && value <= 65535;
}

void ReadAccessControlSetting() {
    Host().allowedOrigin = platform::GetProfileString("setting", "value", "", kMaxPathBuffer,
                                                      Host().accessControlIniPath);
}

std::string ReadKeyPassphraseSetting() {
    return platform::GetProfileString("tls", "passphrase", kDefaultKeyPassphrase, 1024,
                                      Host().portIniPath);
}

std::string ReadDownloadFolderSetting() {
    // The folder is read with a 4096-byte limit, wider than the 1024 used for the pass phrase; a
    // missing key gives the empty default.
    return platform::GetProfileString("download", "folder", "", 4096, Host().portIniPath);
}

}  // namespace quilmark::host
