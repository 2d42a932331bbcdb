#include "service/enroll/web_operate_net_enroll_sm2_cfca.h"

namespace quilmark {

std::string CWebOperateNetEnrollSM2CFCA::Operate() {
    ClearReply();
    switch (operationIndex) {
        default:
            break;
    }
    return WriteResponse();
}

}  // namespace quilmark
