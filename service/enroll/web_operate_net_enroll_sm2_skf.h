#pragma once
// The operation class of family 3: enrolment on SM2 USB keys.

#include <string>

#include "service/operation/family_table.h"
#include "service/operation/web_server_base.h"

namespace quilmark {

class CWebOperateNetEnrollSM2SKF : public CWebServerBase {
  public:
    // The family's endpoints; a path's position is its operation number.
    static FamilyTable<CWebOperateNetEnrollSM2SKF> Table();

    // Runs the operation numbered operationIndex (its path's position in Table()) and returns
    // the reply.
    std::string Operate() override;
};

}  // namespace quilmark
