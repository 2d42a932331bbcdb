#pragma once
// The router: the seven endpoint families with their path lists, the lookup of a path, the
// creation of a family's operation object, and the banner reply for requests that run no
// operation. A path's index in its family list is the operation number of that family.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/http/web_server_base.h"

namespace quilmark {

// The body of the banner reply: every request that is not routed, is refused, or fails.
inline constexpr const char* kServiceBanner = "Orvex Quilmark local signing service - (c) Orvex";

inline constexpr int kFamilyCount = 7;

// One family's ordered path list.
class CWebTypeFunction {
  public:
    virtual ~CWebTypeFunction() = default;
    // Appends the family's paths, in operation order, to the empty list.
    virtual void FillList() = 0;
    // The index of the first entry equal to `path` (same bytes), or -1.
    int32_t FindPath(const std::string& path) const;

    std::vector<std::string> paths;
};

class CWebTypeFunctionSign : public CWebTypeFunction {
  public:
    void FillList() override;
};
class CWebTypeFunctionEnroll : public CWebTypeFunction {
  public:
    void FillList() override;
};
class CWebTypeFunctionEnrollSM2CFCA : public CWebTypeFunction {
  public:
    void FillList() override;
};
class CWebTypeFunctionEnrollSM2SKF : public CWebTypeFunction {
  public:
    void FillList() override;
};
class CWebTypeFunctionEnrollVersionTool : public CWebTypeFunction {
  public:
    void FillList() override;
};
class CWebTypeFunctionSignSKF : public CWebTypeFunction {
  public:
    void FillList() override;
};
class CWebTypeFunctionExtendDLL : public CWebTypeFunction {
  public:
    void FillList() override;
};

struct RouteResult {
    bool found = false;
    int family = -1;
    int32_t index = -1;
};

class CWebserverType : public CWebServerBase {
  public:
    CWebserverType();

    // The first family (0 to 6) that lists `path` exactly, and its index there.
    RouteResult Route(const std::string& path) const;
    // A new operation object of the family's class; nullptr outside 0 to 6.
    static std::unique_ptr<CWebServerBase> CreateOperation(int family);

    // The banner reply.
    std::string Operate() override;

    const CWebTypeFunction& Family(int family) const { return *families_.at(family); }

  private:
    std::array<std::unique_ptr<CWebTypeFunction>, kFamilyCount> families_;
};

}  // namespace quilmark
