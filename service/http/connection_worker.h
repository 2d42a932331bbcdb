#pragma once
// One request of a connection: read into a text (request_reader.h), answered with the origin
// check, the preflight answer or the operation, one reply. No keep-alive. The listener's event
// loop (connection_loop.h) reads and writes connections; ServeRequest does the same over any
// ConnectionStream, for tests and fuzzing.
//
// An operation that shares state runs, with its reply, for one request at a time
// (AnswerRequest): the certificate list, the key sessions, the loaded libraries and the
// enrolment bridge are process-wide objects without locks of their own. An operation whose table
// row says its work is its own runs beside them (family_table.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "service/http/connection_stream.h"
#include "service/http/http_settings.h"
#include "service/http/request_reader.h"
#include "service/http/router.h"
#include "service/operation/http_reply.h"
#include "service/operation/web_server_base.h"

namespace quilmark::http {

inline constexpr size_t kReadBufferSize = 16384;  // one read takes at most 16,383 bytes

// Reads one request from `stream` (request_reader.h says when it is answered, refused with a
// reply or refused without one) and writes its reply.
void ServeRequest(ConnectionStream& stream, const HttpSettings& settings,
                  const ConnectionLimits& limits = kConnectionLimits);

// The reply to a whole request text, as the worker sends it (its pieces one after the other);
// empty when no reply can be built. Operations that share state run one at a time across the
// process. A request answered with the banner reply gets a log line that says why.
// `clientGone`, when given, tells the operation whether its client has gone.
operation::HttpReply AnswerRequest(std::string requestText, const HttpSettings& settings,
                                   operation::ClientGoneFn clientGone = nullptr);

// The banner reply to `request` (parsed as far as it goes), with a log line (source: the
// request path) that says why it runs no operation. A page's request while no origin is set
// gets the notice that says so instead (CWebserverType::Operate).
operation::HttpReply BannerReply(CWebserverType& request, const HttpSettings& settings,
                                 std::string_view reason);

}  // namespace quilmark::http