#pragma once
// Waiting for a condition in tests. Tests run beside other builds, so a test waits for what it
// needs (a log line, a file, a process gone) rather than for a fixed time: the limit is
// generous, and a condition that holds early ends the wait early.

#include <chrono>
#include <functional>
#include <thread>

namespace quilmark::testing {

// Waits until `condition` holds, checking it every 20 ms, at most `limit`; answers the last
// check.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

}  // namespace quilmark::testing
