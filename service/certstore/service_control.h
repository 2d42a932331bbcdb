#pragma once
// The endpoints that let a page probe and steer the service itself.

#include "service/common/version.h"

namespace quilmark::certstore {

class CWebOperateQuilmark;

inline constexpr const char* kVersionText = "DravikPersonalQuilmarkCNG  " QUILMARK_VERSION;

// "/PortRight": lets a page learn that this port answers.
void OperatePortRight(CWebOperateQuilmark& op);
// "/Exit": answers and nothing else; the service goes on running.
void OperateExit(CWebOperateQuilmark& op);
// "/GetVersion": the single member "Version".
void OperateGetVersion(CWebOperateQuilmark& op);
// "/QMSetCertEnrollShowErrMsg": "IsShow" "true" or "false" sets the enrolment error window
// switch; anything else is -20084 and leaves it.
void OperateSetCertEnrollShowErrMsg(CWebOperateQuilmark& op);

}  // namespace quilmark::certstore