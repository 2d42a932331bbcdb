#pragma once
// What tests need to play another local account against the service: switching a child process
// to it (which needs root, as CI runs), running a program as it, and a process that made and
// holds the service's port block before the service, as a squatter would.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quilmark::testing {

// The unprivileged account that plays another local user ("nobody" on Debian).
inline constexpr uid_t kOtherAccount = 65534;

// Whether this process may switch to another account.
bool CanSwitchAccounts();

// In a child process: becomes `account` with no supplementary groups; false when that fails.
bool BecomeAccount(uid_t account);

// `command` prefixed so that it runs as kOtherAccount (setpriv).
std::vector<std::string> AsOtherAccount(const std::vector<std::string>& command);

// Runs `body` in a child process that then waits to be ended (EndChild); its pid, or -1 when
// `body` returned false or the child could not be made.
pid_t ChildHolding(const std::function<bool()>& body);

// Ends the child `pid` with `signal` and waits for it.
void EndChild(pid_t pid, int signal);

// A process of `account` (this one's when nullopt) that made the port block of the current
// profile with `mode` before any service, wrote `port` into it and holds it as a live writer
// does; its pid (end it with EndChild), -1 on failure. The block is left behind: remove it with
// RemoveSquattedPortBlock.
pid_t SquatPortBlock(std::optional<uid_t> account, unsigned mode, int32_t port);
void RemoveSquattedPortBlock();

}  // namespace quilmark::testing
