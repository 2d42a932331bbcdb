#pragma once
// Only programs of the service's own user are served. 127.0.0.1 is reachable by every account
// of the machine, and a request carries nothing that tells a local program of another account
// from one of the user's, so each accepted connection is judged by the account that owns its
// client end, before any TLS, and closed at once when that is not the service's user.

#include "service/http/http_settings.h"

namespace quilmark::http {

// True when the client end of the accepted loopback connection `socket` belongs to this
// process's user. Otherwise false, after a log line that names the client's uid (or says it
// cannot be learnt); the caller closes the connection. Costs one kernel query and never waits
// for the client. Lines for a stream of refusals of one account are spaced out, each counting
// the refusals it stands for, so that a flood of connections is not a flood of log lines.
bool IsFromServiceUser(int socket, const HttpSettings& settings);

}  // namespace quilmark::http