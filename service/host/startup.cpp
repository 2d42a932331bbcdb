#include "service/host/startup.h"

#include <memory>

#include "service/host/configuration.h"
#include "service/host/log_writer.h"
#include "service/http/listener.h"
#include "service/platform/known_folders.h"
#include "service/platform/library_allow_list.h"
#include "service/platform/single_instance.h"

namespace quilmark {

int RunService(int argc, const char* const* argv) {
    HostSettings& host = Host();
    host.exeDirectory = platform::ProgramDirectory(argc, argv);
    host.portIniPath = host.exeDirectory + kPortIniName;
    host.accessControlIniPath = host.exeDirectory + kAccessControlIniName;

    if (auto local = platform::LocalAppDataFolder(true)) {
        LogWriter::Instance().SetPath(*local + "/Temp/OrvexQuilmarkCNGLog");
    }

    // The Windows build keeps these paths in 260-byte buffers; a longer one is refused here
    // rather than cut into a path that names another file.
    if (host.portIniPath.size() >= kMaxPathBuffer ||
        host.accessControlIniPath.size() >= kMaxPathBuffer) {
        LogService("Program directory path too long");
        return 0;
    }
    if (!platform::FileExists(host.portIniPath)) {
        LogService("Port INI File not exists");
        return 0;
    }
    if (!platform::FileExists(host.accessControlIniPath)) {
        LogService("AccessControl INI File not exists");
        return 0;
    }
    ReadAccessControlSetting();

    if (platform::AcquireInstanceLock(kInstanceMutexName) ==
        platform::InstanceLock::kAlreadyExists) {
        LogService("QuilmarkServerGM already running...");
        return 0;
    }
    LogService("QuilmarkServerGM start...");

    // Libraries that pages may have loaded: only those listed beside the program, and never one
    // from the cache folder that the form operations write into.
    std::string cacheFolder;
    if (auto roaming = platform::RoamingAppDataFolder(false)) cacheFolder = *roaming + "/cache";
    platform::SetLibraryAllowList(std::make_shared<platform::LibraryAllowList>(
        host.exeDirectory + platform::kLibraryListFileName, cacheFolder));

    // Thread attach and detach of the Windows threads layer have nothing to do here.
    RunListener();

    LogService("QuilmarkServerGM close");
    return 0;
}

}  // namespace quilmark
