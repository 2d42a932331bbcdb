#pragma once
// The operation class of family 2: enrolment with the SM2 key provider of CFCA, delegated to the
// enrolment library. Every request selects the provider of its "CspName" and takes its
// "Container" before its endpoint runs.

#include <functional>
#include <string>

#include "service/enroll/cert_enroll_bridge.h"
#include "service/enroll/enroll_endpoint.h"
#include "service/operation/enroll_error_window.h"
#include "service/operation/family_table.h"
#include "service/operation/web_server_base.h"

namespace quilmark::enroll {

class CWebOperateNetEnrollSM2CFCA : public operation::CWebServerBase {
  public:
    // The family's endpoints; a path's position is its operation number.
    static operation::FamilyTable<CWebOperateNetEnrollSM2CFCA> Table();

    // Runs the operation numbered operationIndex (its path's position in Table()) and returns
    // the reply.
    operation::HttpReply Operate() override;

    // The steps before every endpoint: the provider of "CspName" for every later library call
    // of the request, then "Container"; then `run` runs the endpoint.
    void Dispatch(const enroll::EnrollRow<CCertEnrollSM2CSPCFCA>& row,
                  const std::function<void()>& run);

    // Built with the object, so the library is loaded for this request only.
    CCertEnrollSM2CSPCFCA bridge{operation::showEnrollErrorWindow != 0};
    // The request's "Container" in the ANSI code page; empty when the request names none.
    std::string containerName;
};

}  // namespace quilmark::enroll