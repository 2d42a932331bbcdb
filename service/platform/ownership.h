#pragma once
// Whether something found under a predictable name (a lock file, a shared-memory block) is this
// user's own and closed to other accounts, which could otherwise have made it first.

#include <cstdint>
#include <string>

namespace quilmark::platform {

// A status as the checks below need it.
struct Ownership {
    uint32_t owner = 0;  // user id
    uint32_t mode = 0;   // the whole mode, file type included
};

// "" when `found` is a regular file of this process's user that no other account may use;
// otherwise a sentence that begins with `what` (e.g. "the instance lock /run/x.lock"), says
// what is wrong and ends in "refused". `risk` says what another account could do with a file
// open to it ("hold it").
std::string WhyNotOwnPrivateFile(const std::string& what, const Ownership& found, const char* risk);

}  // namespace quilmark::platform
