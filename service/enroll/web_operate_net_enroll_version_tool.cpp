#include "service/enroll/web_operate_net_enroll_version_tool.h"

namespace quilmark {

std::string CWebOperateNetEnrollVersionTool::Operate() {
    ClearReply();
    switch (operationIndex) {
        default:
            break;
    }
    return WriteResponse();
}

}  // namespace quilmark
