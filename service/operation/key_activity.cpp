/*
 * Keeps each thread's list of key uses and turns it into activity log lines. NoteKeyUse adds to
 * the list while a request runs, and TakeKeyUses empties it. The Operate frame calls TakeKeyUses
 * at its start to drop leftovers, and LogKeyActivity calls it to write each noted use once, with
 * the request's origin, path and errorCode.
 */
#include "service/operation/key_activity.h"

#include <cstdio>
#include <utility>

#include "service/common/log_sink.h"

namespace quilmark::operation {

namespace {

// Each worker thread has its own list, so key uses of requests running at the same time never mix.
thread_local std::vector<KeyUse> noted;

// A field of an activity line: readable as it is, except what would end the field or the line.
std::string Field(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // '%' is encoded too, so an encoded field stays unambiguous: "a|b" becomes "a%7Cb", and a
        // literal "%7C" becomes "%257C".
        if (c == '|' || c == '%' || c == '\'' || c == '"' || c < 0x20 || c == 0x7f) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    // An empty field is written as "-", so the line still shows all five fields between its
    // separators.
    return out.empty() ? "-" : out;
}

}  // namespace

void NoteKeyUse(std::string subject, std::string serial) {
    noted.push_back({std::move(subject), std::move(serial)});
}

std::vector<KeyUse> TakeKeyUses() {
    // Returns the list and leaves an empty one, so a use is never logged twice.
    return std::exchange(noted, {});
}

std::string RequestOrigin(const CWebServerBase& request) {
    if (!request.originHeader.empty()) return request.originHeader;
    const std::string& referer = request.refererHeader;
    if (const size_t scheme = referer.find("://"); scheme != std::string::npos) {
        return referer.substr(0, referer.find('/', scheme + 3));
    }
    return std::string(kLocalProgram);
}

std::string KeyActivityMessage(std::string_view origin, std::string_view operation,
                               const KeyUse& use, std::string_view outcome) {
    return Field(origin) + " | " + Field(operation) + " | " + Field(use.subject) + " | " +
           Field(use.serial) + " | " + Field(outcome);
}

void LogKeyActivity(const CWebServerBase& request) {
    const std::string origin = RequestOrigin(request);
    // Read after the handler ran, so this is the code the frame set for a failure, or whatever the
    // handler set on success.
    const std::string outcome = request.GetReplyMember("errorCode");
    for (const KeyUse& use : TakeKeyUses()) {
        LogToSink(kKeyActivitySource, KeyActivityMessage(origin, request.path, use, outcome), 0);
    }
}

}  // namespace quilmark::operation
