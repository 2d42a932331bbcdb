#pragma once
// The operation class of family 5: SM2 signatures and envelopes with certificates on USB keys.

#include <string>

#include "service/operation/family_table.h"
#include "service/operation/web_server_base.h"

namespace quilmark::usbkey {

class CWebOperateQuilmarkSKF : public operation::CWebServerBase {
  public:
    // The family's endpoints; a path's position is its operation number.
    static operation::FamilyTable<CWebOperateQuilmarkSKF> Table();

    // Runs the operation numbered operationIndex (its path's position in Table()) and returns
    // the reply.
    operation::HttpReply Operate() override;
};

}  // namespace quilmark::usbkey