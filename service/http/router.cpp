/*
 * Builds each family's path list, per-operation sharing, listing rows, title and factory once from
 * the family class's own Table(), in one array whose position is the family number. Route scans
 * that array from family 0 to 6 and takes the first exact match. CreateOperation, Family and
 * FamilyTitle read the same array, so a route's family and index select the matching operation
 * class and path. Operate writes the banner or the no-origin notice.
 */
#include "service/http/router.h"

#include <array>

#include "service/certstore/web_operate_quilmark.h"
#include "service/enroll/web_operate_net_enroll.h"
#include "service/enroll/web_operate_net_enroll_sm2_cfca.h"
#include "service/enroll/web_operate_net_enroll_sm2_skf.h"
#include "service/enroll/web_operate_net_enroll_version_tool.h"
#include "service/extension/web_operate_extend_dll.h"
#include "service/http/origin_check.h"
#include "service/usbkey/web_operate_quilmark_skf.h"

namespace quilmark::http {

using operation::CWebServerBase;

namespace {

// The vectors are filled together, one entry per table row, so position i means the same operation
// in each. `create` holds a captureless lambda turned into a plain function pointer.
struct FamilyEntry {
    CWebTypeFunction list;
    std::vector<operation::Sharing> sharing;  // by operation number
    std::vector<OperationInfo> operations;
    std::string_view title;
    std::unique_ptr<CWebServerBase> (*create)();
};

template <typename Operation>
FamilyEntry MakeFamily(int family, std::string_view title) {
    std::vector<std::string_view> paths;
    std::vector<operation::Sharing> sharing;
    std::vector<OperationInfo> operations;
    for (const operation::Endpoint<Operation>& endpoint : Operation::Table()) {
        // The index is the count of rows before this one: the first row gets 0, the third gets 2.
        operations.push_back({endpoint.path, family, static_cast<int32_t>(paths.size()),
                              endpoint.sharing, endpoint.usesKey, &endpoint.doc});
        paths.push_back(endpoint.path);
        sharing.push_back(endpoint.sharing);
    }
    return {CWebTypeFunction(std::move(paths)), std::move(sharing), std::move(operations), title,
            []() -> std::unique_ptr<CWebServerBase> { return std::make_unique<Operation>(); }};
}

// The family numbers: a family's position here. Built once; the tables never change.
const std::array<FamilyEntry, kFamilyCount>& Families() {
    // Built on the first call, and the language makes that first initialisation run once even
    // across threads. Each number passed to MakeFamily must equal its position, because Route
    // reports the position while OperationInfo keeps the passed number.
    static const std::array<FamilyEntry, kFamilyCount> families = {
        MakeFamily<certstore::CWebOperateQuilmark>(0,
                                                   "Certificates of the user's stores: signing, "
                                                   "verification, envelopes, files, encodings"),
        MakeFamily<enroll::CWebOperateNetEnroll>(1, "Enrolment with RSA key providers"),
        MakeFamily<enroll::CWebOperateNetEnrollSM2CFCA>(2,
                                                        "Enrolment with the SM2 provider of CFCA"),
        MakeFamily<enroll::CWebOperateNetEnrollSM2SKF>(3, "Enrolment on SM2 USB keys"),
        MakeFamily<enroll::CWebOperateNetEnrollVersionTool>(4,
                                                            "Enrolment library version and "
                                                            "certificate utilities"),
        MakeFamily<usbkey::CWebOperateQuilmarkSKF>(
            5, "SM2 USB keys: signing, verification, envelopes"),
        MakeFamily<extension::CWebOperateExtendDLL>(6, "Extension libraries"),
    };
    return families;
}

}  // namespace

int32_t CWebTypeFunction::FindPath(std::string_view path) const {
    for (size_t i = 0; i < paths_.size(); ++i) {
        if (paths_[i] == path) return static_cast<int32_t>(i);
    }
    return -1;
}

RouteResult CWebserverType::Route(std::string_view path) {
    for (int family = 0; family < kFamilyCount; ++family) {
        const FamilyEntry& entry = Families()[family];
        int32_t index = entry.list.FindPath(path);
        // `sharing` has one entry per path, so any index FindPath returns is in range.
        if (index != -1) return {true, family, index, entry.sharing[index]};
    }
    return {};
}

std::unique_ptr<CWebServerBase> CWebserverType::CreateOperation(int family) {
    if (family < 0 || family >= kFamilyCount) return nullptr;
    return Families()[family].create();
}

const CWebTypeFunction& CWebserverType::Family(int family) {
    // at() throws std::out_of_range outside 0 to 6, where CreateOperation returns nullptr instead.
    return Families().at(family).list;
}

std::string_view CWebserverType::FamilyTitle(int family) {
    return Families().at(family).title;
}

std::vector<OperationInfo> CWebserverType::Operations() {
    std::vector<OperationInfo> all;
    for (const FamilyEntry& entry : Families()) {
        all.insert(all.end(), entry.operations.begin(), entry.operations.end());
    }
    return all;
}

operation::HttpReply CWebserverType::Operate() {
    ClearReply();
    // The notice is chosen only when no origin is set and the origin check also refuses this
    // request.
    const bool noOriginForPage = allowedOrigin.empty() && !IsOriginAllowed(*this, allowedOrigin);
    SetRawReply(noOriginForPage ? kNoOriginNotice : kServiceBanner);
    return WriteResponse();
}

}  // namespace quilmark::http
