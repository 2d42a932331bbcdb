#pragma once
// The operation class of family 5: SM2 signatures and envelopes with certificates on USB keys.

#include <string>

#include "service/http/web_server_base.h"

namespace quilmark {

class CWebOperateQuilmarkSKF : public CWebServerBase {
  public:
    // Runs the operation numbered operationIndex (its path's index in the family list) and
    // returns the reply. Numbers the family does not handle answer the empty member object.
    std::string Operate() override;
};

}  // namespace quilmark
