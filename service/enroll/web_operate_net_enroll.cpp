#include "service/enroll/web_operate_net_enroll.h"

namespace quilmark {

std::string CWebOperateNetEnroll::Operate() {
    ClearReply();
    switch (operationIndex) {
        default:
            break;
    }
    return WriteResponse();
}

}  // namespace quilmark
