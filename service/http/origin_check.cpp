#include "service/http/origin_check.h"

#include <cstdio>

#include "service/common/ascii.h"
#include "service/operation/web_server_base.h"

namespace quilmark::http {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

}  // namespace

std::optional<std::string> SerializeOrigin(std::string_view url) {
    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    std::string scheme = Lower(url.substr(0, schemeEnd));
    int defaultPort;
    if (scheme == "https")
        defaultPort = 443;
    else if (scheme == "http")
        defaultPort = 80;
    else
        return std::nullopt;

    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {  // IPv6 literal
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
    }
    if (host.empty()) return std::nullopt;

    std::string origin = scheme + "://" + Lower(host);
    if (!port.empty()) {
        long value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
            if (value > 65535) return std::nullopt;
        }
        if (value != defaultPort) {
            origin += ':';
            origin += std::to_string(value);
        }
    }
    return origin;
}

bool IsOriginAllowed(const operation::CWebServerBase& request, const std::string& allowedOrigin) {
    // Pages never navigate to an operation: "none" is a request the browser made for the user
    // (a typed or bookmarked address, a link opened by another program), and "same-origin" one
    // of a page that the service itself would have served, which it never does. Either runs no
    // operation, whatever the setting, so that a link cannot spend PIN tries or sign.
    if (request.fetchSiteHeader == "none" || request.fetchSiteHeader == "same-origin") {
        return false;
    }
    if (allowedOrigin == "*") return true;
    if (!request.originHeader.empty()) return request.originHeader == allowedOrigin;
    if (!request.refererHeader.empty()) {
        std::optional<std::string> origin = SerializeOrigin(request.refererHeader);
        return origin && *origin == allowedOrigin;
    }
    // Every other value names another site's page.
    if (!request.fetchSiteHeader.empty()) return false;
    return true;  // local programs send neither header
}

void WarnIfEveryOriginAllowed(const HttpSettings& settings) {
    if (settings.allowedOrigin != "*") return;
    LogHttp(settings, kEveryOriginWarning);
    std::fprintf(stderr, "%s\n", kEveryOriginWarning);
}

}  // namespace quilmark::http