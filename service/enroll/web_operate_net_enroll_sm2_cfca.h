#pragma once
// The operation class of family 2: enrolment with the SM2 key provider of CFCA.

#include <string>

#include "service/operation/family_table.h"
#include "service/operation/web_server_base.h"

namespace quilmark {

class CWebOperateNetEnrollSM2CFCA : public CWebServerBase {
  public:
    // The family's endpoints; a path's position is its operation number.
    static FamilyTable<CWebOperateNetEnrollSM2CFCA> Table();

    // Runs the operation numbered operationIndex (its path's position in Table()) and returns
    // the reply.
    std::string Operate() override;
};

}  // namespace quilmark
