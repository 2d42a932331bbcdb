#pragma once
// The router: the seven endpoint families, the lookup of a path, the creation of a family's
// operation object, and the banner reply for requests that run no operation. The path lists
// are built from the families' own tables (service/operation/family_table.h); a path's
// position in its family's table is the operation number of that family.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/operation/family_table.h"
#include "service/operation/web_server_base.h"

namespace quilmark::http {

// The body of the banner reply: every request that is not routed, is refused, or fails.
inline constexpr const char* kServiceBanner = "Orvex Quilmark local signing service - (c) Orvex";

// The body of the reply to a page's request while no origin is set (a fresh install): a JSON
// string rather than the banner, so that a page's script request (JSONP), which can read no
// header, can tell "no site may use the service yet" from "it serves another site".
inline constexpr const char* kNoOriginNotice =
    "\"Orvex Quilmark local signing service - (c) Orvex: no web site may use it: no origin is "
    "set\"";

inline constexpr int kFamilyCount = 7;

// One family's ordered path list, taken from the family's table.
class CWebTypeFunction {
  public:
    explicit CWebTypeFunction(std::vector<std::string_view> paths) : paths_(std::move(paths)) {}

    // The index of the first entry equal to `path` (same bytes), or -1.
    int32_t FindPath(std::string_view path) const;

    const std::vector<std::string_view>& paths() const { return paths_; }

  private:
    std::vector<std::string_view> paths_;
};

struct RouteResult {
    bool found = false;
    int family = -1;
    int32_t index = -1;
    // From the operation's table row: whether it runs under the operation lock.
    operation::Sharing sharing = operation::Sharing::kShared;
};

// One operation as its family's table describes it, for tools that list the operations.
struct OperationInfo {
    std::string_view path;
    int family = -1;
    int32_t index = -1;
    operation::Sharing sharing = operation::Sharing::kShared;
    bool usesKey = false;
    const operation::doc::OperationDoc* doc = nullptr;
};

class CWebserverType : public operation::CWebServerBase {
  public:
    // The first family (0 to 6) that lists `path` exactly, and its index there.
    static RouteResult Route(std::string_view path);
    // A new operation object of the family's class; nullptr outside 0 to 6.
    static std::unique_ptr<operation::CWebServerBase> CreateOperation(int family);
    // The path list of a family (0 to 6).
    static const CWebTypeFunction& Family(int family);
    // What the family is for, in a few words (0 to 6).
    static std::string_view FamilyTitle(int family);
    // Every operation of every family, in family and operation order.
    static std::vector<OperationInfo> Operations();

    // The banner reply; to a page's request while no origin is set, kNoOriginNotice instead.
    operation::HttpReply Operate() override;
};

}  // namespace quilmark::http