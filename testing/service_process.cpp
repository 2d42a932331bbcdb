#include "testing/service_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quilmark::testing {

namespace fs = std::filesystem;

int FindFreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

ServiceProcess::ServiceProcess(ServiceOptions options) : options_(std::move(options)) {
    std::string pattern = (fs::temp_directory_path() / "quilmark-service-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    std::string homePattern = (fs::temp_directory_path() / "quilmark-home-XXXXXX").string();
    if (mkdtemp(homePattern.data()) != nullptr) home_ = homePattern;
}

ServiceProcess::~ServiceProcess() {
    Stop();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
    if (!home_.empty()) fs::remove_all(home_, ignored);
}

bool ServiceProcess::Prepare() {
    if (prepared_) return true;
    if (dir_.empty() || home_.empty()) return false;
    std::error_code error;
    fs::create_directories(DownloadFolder(), error);
    fs::create_symlink(options_.program, dir_ + "/DravikPersonalQuilmarkCNG", error);
    if (error) return false;
    // The enrolment library is found in "x86" below the program's directory: the folder of
    // the build's reference library goes beside the link.
    fs::path libraries = fs::path(options_.program).parent_path() / "x86";
    if (options_.withEnrollLibrary && fs::is_directory(libraries)) {
        fs::create_directory_symlink(libraries, dir_ + "/x86", error);
        if (error) return false;
    }
    fs::create_directories(dir_ + "/data", error);
    fs::create_directories(dir_ + "/runtime", error);
    port_ = FindFreePort();
    WriteFileText(dir_ + "/OrvexQuilmarkCNGPort.ini",
                  "[port1]\nport=" + std::to_string(port_) +
                      "\n[tls]\npassphrase=" + options_.passphrase + "\n" + options_.extraPortIni);
    WriteFileText(dir_ + "/OrvexQuilmarkCNGAccessControl.ini",
                  "[setting]\nvalue=" + options_.allowedOrigin + "\n");
    if (options_.makeTlsMaterial) {
        ProgramResult made = RunProgram(
            {options_.sourceDir + "/tools/make-tls-material.sh", dir_, options_.passphrase});
        if (made.exitCode != 0) return false;
    }
    prepared_ = true;
    return true;
}

bool ServiceProcess::Start(std::chrono::milliseconds limit) {
    if (pid_ > 0 || !Prepare()) return false;
    const std::string program = dir_ + "/DravikPersonalQuilmarkCNG";
    const std::string errFile = dir_ + "/stderr.txt";
    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(dir_.c_str()) != 0) _exit(127);
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        if (options_.namesLibraryList) {
            setenv("QUILMARK_LIBRARY_LIST", LibraryList().c_str(), 1);
        } else {
            unsetenv("QUILMARK_LIBRARY_LIST");
        }
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir_ + "/runtime").c_str(), 1);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (err >= 0) dup2(err, 2);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        if (options_.launcher.empty()) {
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        } else {
            std::vector<char*> argv;
            for (const std::string& word : options_.launcher)
                argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(const_cast<char*>(program.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
        }
        _exit(127);
    }
    if (pid_ < 0) return false;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (LogText().find("'recv .....'") != std::string::npos) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void ServiceProcess::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::optional<int> ServiceProcess::WaitExit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return exitCode_;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitCode_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::string ServiceProcess::Url(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(port_) + target;
}

std::string ServiceProcess::LogText() const {
    std::string text;
    const std::string prefix = dir_ + "/data/orvex-quilmark/Local/Temp/OrvexQuilmarkCNGLog";
    for (int i = 0; i < 100; ++i) {
        std::string name = prefix + std::to_string(i);
        if (!fs::exists(name)) break;
        text += ReadFileText(name);
    }
    return text;
}

std::string ServiceProcess::StandardError() const {
    return ReadFileText(dir_ + "/stderr.txt");
}

ProgramResult ServiceProcess::Curl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"curl", "-sS", "--cacert", CaFile()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

}  // namespace quilmark::testing
