#pragma once
// The operation class of family 2: enrolment with the SM2 key provider of CFCA.

#include <string>

#include "service/http/web_server_base.h"

namespace quilmark {

class CWebOperateNetEnrollSM2CFCA : public CWebServerBase {
  public:
    // Runs the operation numbered operationIndex (its path's index in the family list) and
    // returns the reply. Numbers the family does not handle answer the empty member object.
    std::string Operate() override;
};

}  // namespace quilmark
