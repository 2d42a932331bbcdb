#pragma once
// The operation class of family 4: the enrolment library's version and store settings, and the
// certificate utilities the library computes. It selects the provider of "CspName" before its
// endpoint runs; it has no container.

#include <string>

#include "service/enroll/cert_enroll_bridge.h"
#include "service/operation/enroll_error_window.h"
#include "service/operation/family_table.h"
#include "service/operation/web_server_base.h"

namespace quilmark::enroll {

class CWebOperateNetEnrollVersionTool : public operation::CWebServerBase {
  public:
    // The family's endpoints; a path's position is its operation number.
    static operation::FamilyTable<CWebOperateNetEnrollVersionTool> Table();

    // Runs the operation numbered operationIndex (its path's position in Table()) and returns
    // the reply.
    operation::HttpReply Operate() override;

    // Built with the object, so the library is loaded for this request only.
    CCertEnrollRSACSP bridge{operation::showEnrollErrorWindow != 0};
};

}  // namespace quilmark::enroll