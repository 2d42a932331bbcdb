/*
 * Handlers that let a page probe the service. /PortRight and /Exit only answer success,
 * /GetVersion answers the version text, and the last sets the process-wide enrolment error window
 * switch from the "IsShow" flag.
 */
#include "service/certstore/service_control.h"

#include "service/certstore/web_operate_quilmark.h"
#include "service/operation/enroll_error_window.h"
#include "service/operation/request_params.h"

namespace quilmark::certstore {

void OperatePortRight(CWebOperateQuilmark& op) {
    op.SetReplyMember("errorCode", "0");
}

void OperateExit(CWebOperateQuilmark& op) {
    op.SetReplyMember("errorCode", "0");
}

void OperateGetVersion(CWebOperateQuilmark& op) {
    op.SetReplyMember("Version", kVersionText);
}

void OperateSetCertEnrollShowErrMsg(CWebOperateQuilmark& op) {
    operation::showEnrollErrorWindow = operation::FlagParam(op, "IsShow") ? 1 : 0;
    op.SetReplyMember("errorCode", "0");
}

}  // namespace quilmark::certstore
