/*
 * Helpers for tests that act as another local account: they drop a child process to that account,
 * prefix a command so setpriv runs it as the other account, and keep a forked child alive holding
 * a resource until the test ends it. SquatPortBlock combines them: its child creates the service's
 * shared port block first, fills it and keeps a shared lock on it.
 */
#include "testing/other_account.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/platform/port_mapping.h"
#include "service/platform/shared_block.h"

namespace quilmark::testing {

bool CanSwitchAccounts() {
    return geteuid() == 0;
}

bool BecomeAccount(uid_t account) {
    // The supplementary groups and the group go first, while the process still has root; after
    // setresuid the other two calls would be refused.
    return setgroups(0, nullptr) == 0 && setresgid(account, account, account) == 0 &&
           setresuid(account, account, account) == 0;
}

std::vector<std::string> AsOtherAccount(const std::vector<std::string>& command) {
    std::vector<std::string> prefixed = {"setpriv", "--reuid=" + std::to_string(kOtherAccount),
                                         "--regid=" + std::to_string(kOtherAccount),
                                         "--clear-groups"};
    prefixed.insert(prefixed.end(), command.begin(), command.end());
    return prefixed;
}

pid_t ChildHolding(const std::function<bool()>& body) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        char ok = body() ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        for (;;) pause();
    }
    // The parent closes its write end so that a child dying before it writes makes read see end of
    // file, which counts as failure.
    close(ready[1]);
    char ok = 0;
    if (pid < 0 || read(ready[0], &ok, 1) != 1) ok = 0;
    close(ready[0]);
    if (ok == '1') return pid;
    if (pid > 0) EndChild(pid, SIGKILL);
    return -1;
}

void EndChild(pid_t pid, int signal) {
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
}

pid_t SquatPortBlock(std::optional<uid_t> account, unsigned mode, int32_t port) {
    const std::string name = platform::SharedBlockObjectName(platform::kPortMappingName);
    return ChildHolding([&] {
        if (account && !BecomeAccount(*account)) return false;
        umask(0);
        // umask(0) lets `mode` apply unchanged; O_EXCL makes this fail when a block of that name
        // already exists.
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
        if (fd < 0 || ftruncate(fd, platform::kPortMappingSize) != 0) return false;
        // The port goes in little-endian order: 8080 (0x1F90) gives 90 1F 00 00.
        const uint8_t bytes[4] = {static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8), 0,
                                  0};
        return pwrite(fd, bytes, 4, 0) == 4 && flock(fd, LOCK_SH) == 0;
    });
}

void RemoveSquattedPortBlock() {
    shm_unlink(platform::SharedBlockObjectName(platform::kPortMappingName).c_str());
}

}  // namespace quilmark::testing
