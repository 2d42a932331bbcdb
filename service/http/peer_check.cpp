/*
 * Decides whether an accepted connection comes from the service's own account, and spaces out the
 * log lines for those that do not. IsFromServiceUser compares the client's uid with the process's.
 * When they differ, or the client's uid cannot be learnt, it asks the one process-wide
 * RefusalLines whether this refusal may log a line. If so, it also gets back how many refusals of
 * that account went unlogged since the last line. The mutex lets several threads judge connections
 * at once.
 */
#include "service/http/peer_check.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "service/platform/peer_account.h"

namespace quilmark::http {

namespace {

using Clock = std::chrono::steady_clock;

// At most one refusal line per client account in this time.
constexpr auto kRefusalLineSpacing = std::chrono::seconds(1);
// Real uids are uint32_t widened to int64_t, so -1 never matches one; all refusals of unknown
// accounts share this one entry.
constexpr int64_t kUnknownAccount = -1;

// The refusals of each account since its last line; false from Take when this one gets none.
class RefusalLines {
  public:
    bool Take(int64_t account, uint64_t& unlogged) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Bounded whatever the uptime: forgetting only allows an earlier line.
        if (accounts_.size() > 64) accounts_.clear();
        const Clock::time_point now = Clock::now();
        auto [entry, first] = accounts_.try_emplace(account);
        // An account's first refusal always gets a line. For example, with a line at 0 s and
        // refusals at 0.3 s and 0.7 s, both later refusals are counted, and a refusal at 1.2 s
        // gets a line saying "2 more". The entry is then reset to 1.2 s with a count of 0.
        if (!first && now - entry->second.lastLine < kRefusalLineSpacing) {
            ++entry->second.unlogged;
            return false;
        }
        unlogged = entry->second.unlogged;
        entry->second = {now, 0};
        return true;
    }

  private:
    struct Account {
        Clock::time_point lastLine;
        uint64_t unlogged = 0;
    };
    std::mutex mutex_;
    std::map<int64_t, Account> accounts_;
};

RefusalLines& Refusals() {
    static RefusalLines lines;
    return lines;
}

}  // namespace

bool IsFromServiceUser(int socket, const HttpSettings& settings) {
    const std::optional<uint32_t> client = platform::LoopbackPeerAccount(socket);
    const uint32_t own = platform::CurrentAccount();
    if (client && *client == own) return true;

    uint64_t unlogged = 0;
    if (!Refusals().Take(client ? int64_t{*client} : kUnknownAccount, unlogged)) return false;
    std::string line = "connection refused before TLS: ";
    if (client) {
        line += "the client runs as uid " + std::to_string(*client) +
                ", not as the service's uid " + std::to_string(own);
    } else {
        line +=
            "the client's account cannot be learnt (its end is closed or the kernel does not "
            "say)";
    }
    if (unlogged > 0) line += " (and " + std::to_string(unlogged) + " more since the last line)";
    LogHttp(settings, line);
    return false;
}

}  // namespace quilmark::http
