#pragma once
// The HTTP reply of every request: status line, headers, the cross-origin permission header, and
// the body (JSONP-wrapped when the page asks for it), each line ended by CR LF as HTTP/1.1 asks
// (strict clients such as Node's parser refuse bare line feeds). CWebServerBase::WriteResponse
// builds it from the request object.

#include <ctime>
#include <string>
#include <string_view>

namespace quilmark::operation {

inline constexpr const char* kServerName = "MirelsWebserver (Windows)";

// The reply date: "Wed Dec 16 08:04:05 2026" for the given UTC time (24 characters).
std::string FormatReplyDate(std::time_t when);

// A "callback" value is written into a script body, so only a JavaScript identifier path is
// taken: dot-separated names of letters, digits, "_" and "$", none starting with a digit, at
// most kMaxCallbackLength characters. Anything else is answered as if no callback were given.
inline constexpr size_t kMaxCallbackLength = 128;
bool IsSafeCallbackName(std::string_view name);

}  // namespace quilmark::operation