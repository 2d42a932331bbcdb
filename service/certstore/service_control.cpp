#include "service/certstore/service_control.h"

#include "service/certstore/web_operate_quilmark.h"

namespace quilmark {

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
    std::string show = op.GetParam("IsShow");
    if (show == "true") {
        showEnrollErrorWindow = 1;
    } else if (show == "false") {
        showEnrollErrorWindow = 0;
    } else {
        op.SetReplyMember("errorCode", std::to_string(err::kBadIndex.value()));
        return;
    }
    op.SetReplyMember("errorCode", "0");
}

}  // namespace quilmark
