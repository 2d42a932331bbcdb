#include "service/enroll/web_operate_net_enroll_sm2_skf.h"

namespace quilmark {

std::string CWebOperateNetEnrollSM2SKF::Operate() {
    ClearReply();
    switch (operationIndex) {
        default:
            break;
    }
    return WriteResponse();
}

}  // namespace quilmark
