#include "service/certstore/web_operate_quilmark.h"

namespace quilmark {

std::string CWebOperateQuilmark::Operate() {
    ClearReply();
    switch (operationIndex) {
        default:
            break;
    }
    return WriteResponse();
}

}  // namespace quilmark
