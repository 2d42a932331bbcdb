#pragma once
// The operation class of family 4: enrolment library version and certificate utilities.

#include <string>

#include "service/operation/family_table.h"
#include "service/operation/web_server_base.h"

namespace quilmark {

class CWebOperateNetEnrollVersionTool : public CWebServerBase {
  public:
    // The family's endpoints; a path's position is its operation number.
    static FamilyTable<CWebOperateNetEnrollVersionTool> Table();

    // Runs the operation numbered operationIndex (its path's position in Table()) and returns
    // the reply.
    std::string Operate() override;
};

}  // namespace quilmark
