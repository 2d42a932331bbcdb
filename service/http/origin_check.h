#pragma once
// Which requests may run an operation when the access-control setting names one origin.
// A request with an Origin header must name that origin. Browsers send no Origin header on
// script-tag and image requests, so a request without one is judged by its Referer and
// Sec-Fetch-Site headers: a page of another site must not run operations through them. A
// request that the browser marks as started by the user ("none") or as coming from the
// service's own origin ("same-origin") runs no operation under any setting: pages never
// navigate to operations, and the service serves no pages of its own.

#include <optional>
#include <string>
#include <string_view>

#include "service/http/http_settings.h"
#include "service/operation/web_server_base.h"

namespace quilmark::http {

// The origin of an http or https URL in the serialized form of RFC 6454: lower-case scheme
// and host, the port only when it is not the scheme's default. nullopt for any other scheme
// (an opaque origin, equal to no setting) and for a URL that cannot be read.
std::optional<std::string> SerializeOrigin(std::string_view url);

// True when the parsed request may run its operation under the setting `allowedOrigin`.
bool IsOriginAllowed(const operation::CWebServerBase& request, const std::string& allowedOrigin);

// At start-up: when the access-control value is "*", says once in the log and once on standard
// error that every web site may use the user's keys.
void WarnIfEveryOriginAllowed(const HttpSettings& settings);

inline constexpr const char* kEveryOriginWarning =
    "Access control value is \"*\": every web site the user visits may use the user's keys; "
    "set the bank's origin in OrvexQuilmarkCNGAccessControl.ini";

}  // namespace quilmark::http