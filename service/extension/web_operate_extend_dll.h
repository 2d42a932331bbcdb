#pragma once
// The operation class of family 6: extension libraries named by the page.

#include <string>

#include "service/operation/family_table.h"
#include "service/operation/web_server_base.h"

namespace quilmark::extension {

class CWebOperateExtendDLL : public operation::CWebServerBase {
  public:
    // The family's endpoints; a path's position is its operation number.
    static operation::FamilyTable<CWebOperateExtendDLL> Table();

    // Runs the operation numbered operationIndex (its path's position in Table()) and returns
    // the reply.
    operation::HttpReply Operate() override;
};

}  // namespace quilmark::extension