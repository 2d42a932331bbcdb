#pragma once
// The operation class of family 0: signing, envelopes, files, encodings and service control over
// the certificates of the user's stores.

#include <string>

#include "service/http/web_server_base.h"

namespace quilmark {

class CWebOperateQuilmark : public CWebServerBase {
  public:
    // Runs the operation numbered operationIndex (its path's index in the family list) and
    // returns the reply. Numbers the family does not handle answer the empty member object.
    std::string Operate() override;
};

}  // namespace quilmark
