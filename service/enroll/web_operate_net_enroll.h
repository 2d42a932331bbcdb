#pragma once
// The operation class of family 1: enrolment with RSA key providers, delegated to the enrolment
// library. Every request selects the provider of its "CspName" and takes its "Container" before
// its endpoint runs.

#include <string>

#include "service/enroll/cert_enroll_bridge.h"
#include "service/operation/enroll_error_window.h"
#include "service/operation/family_table.h"
#include "service/operation/web_server_base.h"

namespace quilmark::enroll {

class CWebOperateNetEnroll : public operation::CWebServerBase {
  public:
    // The family's endpoints; a path's position is its operation number.
    static operation::FamilyTable<CWebOperateNetEnroll> Table();

    // Runs the operation numbered operationIndex (its path's position in Table()) and returns
    // the reply.
    operation::HttpReply Operate() override;

    // Built with the object, so the library is loaded for this request only.
    CCertEnrollRSACSP bridge{operation::showEnrollErrorWindow != 0};
    // The request's "Container" in the ANSI code page; empty when the request names none.
    std::string containerName;
};

}  // namespace quilmark::enroll