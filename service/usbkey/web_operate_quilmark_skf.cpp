#include "service/usbkey/web_operate_quilmark_skf.h"

namespace quilmark {

std::string CWebOperateQuilmarkSKF::Operate() {
    ClearReply();
    switch (operationIndex) {
        default:
            break;
    }
    return WriteResponse();
}

}  // namespace quilmark
