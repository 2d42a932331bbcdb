#pragma once
// The activity record: which page (or local program) had the service use which of the user's
// keys. The code that opens a certificate for its key notes it while the request runs; the
// Operate frame then writes one log line per noted certificate for operations whose table row
// says they use a key. A line holds the origin, the operation, the certificate's subject and
// serial and the outcome, never the data or a PIN. `quilmark-config activity` reads them back.

#include <string>
#include <string_view>
#include <vector>

#include "service/operation/web_server_base.h"

namespace quilmark::operation {

// The log source of the activity lines.
inline constexpr std::string_view kKeyActivitySource = "KeyUse";
// The origin recorded for a request that names no web page.
inline constexpr std::string_view kLocalProgram = "local program";

struct KeyUse {
    std::string subject;  // UTF-8
    std::string serial;   // as the certificate list shows it
};

// Notes that the request running on this thread used the key of this certificate. A request
// runs on one thread from its operation's start to its reply.
void NoteKeyUse(std::string subject, std::string serial);
// The certificates noted on this thread since the last call, which forgets them.
std::vector<KeyUse> TakeKeyUses();

// Who sent the request: its Origin header, else the origin of its Referer, else kLocalProgram.
std::string RequestOrigin(const CWebServerBase& request);

// The message of one activity line: origin, operation, subject, serial and outcome ("errorCode")
// joined by " | ", each with "|", "%", quotes and control characters percent-encoded.
std::string KeyActivityMessage(std::string_view origin, std::string_view operation,
                               const KeyUse& use, std::string_view outcome);

// Writes the activity lines of the certificates noted for `request` and forgets them.
void LogKeyActivity(const CWebServerBase& request);

}  // namespace quilmark::operation