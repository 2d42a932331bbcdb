#include "testing/background_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace quilmark::testing {

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& environment,
                                     const std::string& outFile, const std::string& errFile) {
    std::vector<std::string> args = argv, variables = environment;
    pid_ = fork();
    if (pid_ == 0) {
        std::vector<char*> argp, envp;
        for (auto& arg : args) argp.push_back(arg.data());
        argp.push_back(nullptr);
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        int null = open("/dev/null", O_RDONLY);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (null < 0 || out < 0 || err < 0) _exit(127);
        dup2(null, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
}

BackgroundProgram::~BackgroundProgram() {
    Stop();
}

std::optional<int> BackgroundProgram::WaitExit(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exitCode_;
}

void BackgroundProgram::Stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!WaitExit(grace)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

}  // namespace quilmark::testing
