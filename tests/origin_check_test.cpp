// Origins of Referer URLs, and which requests may run an operation under a named origin.
#include "service/http/origin_check.h"

#include <gtest/gtest.h>

#include "service/operation/web_server_base.h"

namespace quilmark {
namespace {

// Each row pairs a URL with the origin SerializeOrigin must give, or with none. The rows cover
// several cases: scheme and host are lowercased, and a default port is dropped whether written
// plainly, with a leading zero or left empty. User info, a path holding "@" and a query holding
// another URL never change the host. IPv6 brackets are kept, and a port out of range or holding
// letters gives no origin.
TEST(SerializeOrigin, Table) {
    struct Case {
        const char* url;
        const char* origin;  // nullptr: no origin to compare
    } cases[] = {
        {"https://bank.example/login?next=/home#top", "https://bank.example"},
        {"https://bank.example", "https://bank.example"},
        {"https://Bank.EXAMPLE:443/", "https://bank.example"},
        {"HTTPS://bank.example:0443/x", "https://bank.example"},
        {"https://bank.example:8443/x", "https://bank.example:8443"},
        {"http://bank.example:80/x", "http://bank.example"},
        {"http://bank.example:443/x", "http://bank.example:443"},
        {"https://bank.example:/x", "https://bank.example"},
        {"https://user:pw@bank.example/x", "https://bank.example"},
        {"https://evil.example/@bank.example", "https://evil.example"},
        {"https://bank.example?x=https://evil.example", "https://bank.example"},
        {"https://[::1]:8443/x", "https://[::1]:8443"},
        {"https://bank.example.evil.example/", "https://bank.example.evil.example"},
        {"file:///home/user/page.html", nullptr},
        {"data:text/html,hello", nullptr},
        {"bank.example/login", nullptr},
        {"https:///x", nullptr},
        {"https://bank.example:99999/", nullptr},
        {"https://bank.example:44x/", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto origin = http::SerializeOrigin(c.url);
        if (c.origin == nullptr) {
            // value_or("") is only for the failure message, so an origin that should not exist is
            // printed.
            EXPECT_FALSE(origin.has_value()) << c.url << " gave " << origin.value_or("");
        } else {
            EXPECT_EQ(origin.value_or("<none>"), c.origin) << c.url;
        }
    }
}

// Operate returns an empty reply, so the checks below depend only on the three header fields each
// row sets.
class Request : public operation::CWebServerBase {
  public:
    operation::HttpReply Operate() override { return {}; }
};

TEST(IsOriginAllowed, Table) {
    struct Case {
        const char* name;
        // An empty string stands for a header the request does not carry.
        std::string origin, referer, fetchSite;
        bool allowed;  // under the setting "https://bank.example"
    } cases[] = {
        {"local_program", "", "", "", true},
        {"same_origin_header", "https://bank.example", "", "", true},
        {"foreign_origin_header", "https://evil.example", "https://bank.example/", "", false},
        {"origin_header_is_exact", "https://Bank.example", "", "", false},
        {"bank_referer", "", "https://bank.example/login", "cross-site", true},
        {"bank_referer_default_port", "", "https://BANK.example:443/login", "", true},
        {"foreign_referer", "", "https://evil.example/page", "", false},
        {"foreign_referer_same_origin_claim", "", "https://evil.example/page", "same-origin",
         false},
        {"other_port_referer", "", "https://bank.example:444/", "", false},
        {"http_referer", "", "http://bank.example/", "", false},
        {"file_referer", "", "file:///tmp/x.html", "", false},
        {"cross_site_without_referer", "", "", "cross-site", false},
        {"same_site_without_referer", "", "", "same-site", false},
        // Links and typed addresses ("none") never run operations, nor does the service's own
        // origin, whatever else the request claims.
        {"same_origin_without_referer", "", "", "same-origin", false},
        {"user_started", "", "", "none", false},
        {"user_started_with_bank_referer", "", "https://bank.example/", "none", false},
        {"user_started_with_bank_origin", "https://bank.example", "", "none", false},
        {"same_origin_with_bank_origin", "https://bank.example", "", "same-origin", false},
    };
    // A new Request per row keeps headers from an earlier row from carrying over.
    for (const auto& c : cases) {
        Request request;
        request.originHeader = c.origin;
        request.refererHeader = c.referer;
        request.fetchSiteHeader = c.fetchSite;
        EXPECT_EQ(http::IsOriginAllowed(request, "https://bank.example"), c.allowed) << c.name;
        // Under the wildcard setting "*", every row is allowed except those whose fetch-site value
        // is "none" or "same-origin". For example, foreign_referer (fetch-site "") is refused
        // under the bank origin but allowed under "*", while user_started_with_bank_origin stays
        // refused under both.
        const bool userStartedOrOwnOrigin = c.fetchSite == "none" || c.fetchSite == "same-origin";
        EXPECT_EQ(http::IsOriginAllowed(request, "*"), !userStartedOrOwnOrigin) << c.name;
    }
}

}  // namespace
}  // namespace quilmark
