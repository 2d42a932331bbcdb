#pragma once
// The operation class of family 4: the enrolment library's version and store settings, and the
// certificate utilities the library computes. It selects the provider of "CspName" before its
// endpoint runs; it has no container.

#include <string>

#include "service/enroll/cert_enroll_bridge.h"
#include "service/operation/enroll_error_window.h"
#include "service/operation/family_table.h"
#include "service/operation/web_server_base.h"

namespace quilmark {

class CWebOperateNetEnrollVersionTool : public CWebServerBase {
  public:
    // The family's endpoints; a path's position is its operation number.
    static FamilyTable<CWebOperateNetEnrollVersionTool> Table();

    // Runs the operation numbered operationIndex (its path's position in Table()) and returns
    // the reply.
    HttpReply Operate() override;

    // Built with the object, so the library is loaded for this request only.
    CCertEnrollRSACSP bridge{showEnrollErrorWindow != 0};
};

}  // namespace quilmark
