#include "service/host/startup.h"

#include "service/common/log_sink.h"
#include "service/enroll/cert_enroll_bridge.h"
#include "service/host/configuration.h"
#include "service/host/log_writer.h"
#include "service/http/listener.h"
#include "service/platform/known_folders.h"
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
    SetLogSink([](std::string_view source, std::string_view message, int64_t number) {
        LogWriter::Instance().WriteLine(std::string(source), std::string(message),
                                        static_cast<int32_t>(number));
    });
    // The enrolment library is looked up below the program's own directory, never below the
    // directory the service happens to be started from.
    SetEnrollProgramDirectory(platform::AbsoluteProgramDirectory(host.exeDirectory));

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

    // Thread attach and detach of the Windows threads layer have nothing to do here.
    RunListener();

    LogService("QuilmarkServerGM close");
    return 0;
}

}  // namespace quilmark
