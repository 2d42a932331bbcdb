#include "service/host/startup.h"

#include <memory>
#include <string>
#include <vector>

#include "service/common/log_sink.h"
#include "service/common/user_message.h"
#include "service/enroll/cert_enroll_bridge.h"
#include "service/host/configuration.h"
#include "service/host/log_writer.h"
#include "service/host/tls_material_check.h"
#include "service/http/listener.h"
#include "service/platform/code_page.h"
#include "service/platform/instance_lock_holder.h"
#include "service/platform/known_folders.h"
#include "service/platform/library_allow_list.h"
#include "service/platform/page_paths.h"
#include "service/platform/port_mapping.h"
#include "service/platform/process_protection.h"
#include "service/platform/single_instance.h"

namespace quilmark::host {

using http::HttpSettings;

namespace {

// A reason the service cannot run as it should, for whoever started it and for the log.
void Complain(const std::string& text) {
    TellUser(text);
    LogService(text);
}

bool PublishPort(int32_t port) {
    if (platform::PortMapping::Instance().Publish(port)) return true;
    Complain(platform::PortMapping::Instance().Problem());
    return false;
}

// What the front end is started with: the configured values, read once here.
HttpSettings FrontEndSettings() {
    const HostSettings& host = Host();
    HttpSettings settings;
    settings.allowedOrigin = host.allowedOrigin;
    for (int slot = 1; slot <= 9; ++slot) {
        int32_t port = ReadPortSetting(slot);
        if (IsUsablePort(port)) settings.ports.push_back(port);
    }
    const std::string certDir = host.exeDirectory + "cert/";
    settings.caFile = certDir + "serverroot.pem";
    settings.certFile = certDir + "127cert.pem";
    settings.keyFile = certDir + "127key.pem";
    settings.keyPassphrase = ReadKeyPassphraseSetting();
    settings.log = WriteLogLine;
    settings.publishPort = PublishPort;
    return settings;
}

std::string FolderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : file.substr(0, slash);
}

// What pages reach: the libraries of the list in force, never one from a folder that requests
// write into; the files a page may have read and written, never the service's own.
void ConfinePages(const HostSettings& host) {
    std::string cacheFolder;
    if (auto roaming = platform::RoamingAppDataFolder(false)) cacheFolder = *roaming + "/cache";
    const std::string downloads = platform::UserDownloadFolder();
    const std::string namedFolder = ReadDownloadFolderSetting();
    const platform::LibraryListSource listSource = platform::LibraryListInForce();

    auto list = std::make_shared<platform::LibraryAllowList>(
        listSource, std::vector<std::string>{cacheFolder, downloads, namedFolder});
    if (std::string why = list->ListRefusal(); !why.empty()) {
        LogService("No library may be loaded: " + why);
    } else {
        LogService("Libraries may be loaded as " + listSource.file + " lists them");
    }
    platform::SetLibraryAllowList(std::move(list));

    std::vector<std::string> serviceFolders = {
        platform::AbsoluteProgramDirectory(host.exeDirectory)};
    if (auto root = platform::ProfileRoot()) serviceFolders.push_back(*root);
    for (std::string& folder : serviceFolders) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    }
    platform::SetPagePathRules(
        {serviceFolders, {downloads, namedFolder}, {FolderOf(listSource.file)}});
}

}  // namespace

int RunService(int argc, const char* const* argv) {
    // Before anything is read or written: a PIN, a pass phrase or a key never reaches a core
    // file or another process of the user, and nothing the service makes is open to others.
    platform::MakeNewFilesPrivate();
    const bool memoryPrivate = platform::KeepMemoryPrivate();
    // The locale is set here, while the program has one thread; requests only read it.
    platform::SetAnsiCodePageFromLocale();
    HostSettings& host = Host();
    host.exeDirectory = platform::ProgramDirectory(argc, argv);
    host.portIniPath = host.exeDirectory + kPortIniName;
    host.accessControlIniPath = host.exeDirectory + kAccessControlIniName;

    if (auto local = platform::LocalAppDataFolder(true)) {
        LogWriter::Instance().SetPath(*local + "/Temp/OrvexQuilmarkCNGLog");
    }
    SetLogSink(WriteLogLine);
    if (!memoryPrivate)
        Complain("cannot make the process non-dumpable: a crash may leave a core file");
    // The enrolment library is looked up below the program's own directory, never below the
    // directory the service happens to be started from.
    enroll::SetEnrollProgramDirectory(platform::AbsoluteProgramDirectory(host.exeDirectory));

    // Every text the service exchanges with pages, libraries and the log is ASCII-compatible:
    // a code page that is not (UTF-16, say) would turn each of them into other octets.
    if (auto problem = platform::AnsiCharsetProblem()) {
        Complain(*problem);
        return 0;
    }

    // The Windows build keeps these paths in 260-byte buffers; a longer one is refused here
    // rather than cut into a path that names another file.
    if (host.portIniPath.size() >= kMaxPathBuffer ||
        host.accessControlIniPath.size() >= kMaxPathBuffer) {
        LogService("Program directory path too long");
        TellUser("cannot start: the program's folder " + host.exeDirectory +
                 " is too long for its configuration files' paths (259 characters at most); "
                 "start the program from a shorter path");
        return 0;
    }
    if (!platform::FileExists(host.portIniPath)) {
        LogService("Port INI File not exists");
        TellUser("cannot start: the port file " + host.portIniPath +
                 " does not exist; put one naming the ports to listen on beside the program (the "
                 "launcher quilmark-service copies the installed default there)");
        return 0;
    }
    if (!platform::FileExists(host.accessControlIniPath)) {
        LogService("AccessControl INI File not exists");
        TellUser("cannot start: the access-control file " + host.accessControlIniPath +
                 " does not exist; put one beside the program (quilmark-config origin ORIGIN "
                 "writes it for the installed service)");
        return 0;
    }
    ReadAccessControlSetting();

    std::string lockProblem;
    switch (platform::AcquireInstanceLock(kInstanceMutexName, &lockProblem)) {
        case platform::InstanceLock::kAlreadyExists: {
            LogService("QuilmarkServerGM already running...");
            auto holder = platform::InstanceLockHolder(kInstanceMutexName);
            TellUser("not started: another instance" +
                     (holder ? " (PID " + std::to_string(*holder) + ")" : std::string()) +
                     " already serves this user's profile (lock file " +
                     platform::InstanceLockPath(kInstanceMutexName) +
                     "); stop it first, or start this one with another XDG_DATA_HOME");
            return 0;
        }
        case platform::InstanceLock::kRefused:
            // Another account's lock, or one that others could hold, would keep the user's
            // service from starting whenever they like: it is not taken as a running instance.
            Complain(lockProblem);
            return 0;
        case platform::InstanceLock::kFailed:  // runs unguarded, as before
        case platform::InstanceLock::kAcquired:
            break;
    }
    LogService("QuilmarkServerGM start...");

    ConfinePages(host);

    HttpSettings settings = FrontEndSettings();
    CheckTlsMaterialEnd(settings.certFile, settings.caFile);
    // Renewed material is taken on SIGHUP, before any other thread exists.
    StartTlsReloadOnHangup(settings.certFile, settings.caFile);

    // Thread attach and detach of the Windows threads layer have nothing to do here.
    http::RunListener(settings);

    LogService("QuilmarkServerGM close");
    return 0;
}

}  // namespace quilmark::host