#pragma once
// The operation class of family 3: enrolment on SM2 USB keys of the SKF interface, delegated to
// the enrolment library. Before its endpoint a request selects its key ("SkfDeviceType"), has
// its "PIN" verified where the endpoint needs it, and takes its "Container".

#include <functional>
#include <string>

#include "service/enroll/cert_enroll_bridge.h"
#include "service/enroll/enroll_endpoint.h"
#include "service/operation/enroll_error_window.h"
#include "service/operation/family_table.h"
#include "service/operation/web_server_base.h"

namespace quilmark::enroll {

class CWebOperateNetEnrollSM2SKF : public operation::CWebServerBase {
  public:
    // The family's endpoints; a path's position is its operation number.
    static operation::FamilyTable<CWebOperateNetEnrollSM2SKF> Table();

    // Runs the operation numbered operationIndex (its path's position in Table()) and returns
    // the reply.
    operation::HttpReply Operate() override;

    // The steps before an endpoint, by the row's gate: the key selection, the PIN check (a
    // refused PIN ends the request with the library's text or "-1"), "Container"; then `run`
    // runs the endpoint. A failure escaping these steps gives "-20201" unless "errorCode" is
    // set already.
    void Dispatch(const enroll::EnrollRow<CCertEnrollSM2SKF>& row,
                  const std::function<void()>& run);

    // Built with the object, so the library is loaded for this request only.
    CCertEnrollSM2SKF bridge{operation::showEnrollErrorWindow != 0};
    // The request's "Container" in the ANSI code page; empty when the request names none.
    std::string containerName;
};

}  // namespace quilmark::enroll