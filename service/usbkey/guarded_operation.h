#pragma once
// The frame of the USB-key family's signing and envelope operations: a failure for want of
// memory, or any other failure inside the operation, is reported with its code instead of
// reaching the worker.

#include <exception>
#include <new>

#include "service/common/error_code.h"
#include "service/usbkey/web_operate_quilmark_skf.h"

namespace quilmark::usbkey {

template <typename Work>
void GuardedOperation(CWebOperateQuilmarkSKF& op, Work&& work) {
    op.Guarded([&] {
        try {
            work();
        } catch (const std::bad_alloc&) {
            throw OperationFailure(err::kNoMemory, "no memory");
        } catch (const OperationFailure&) {
            throw;
        } catch (const std::exception& e) {
            // Whatever else goes wrong inside the operation is its general failure.
            throw OperationFailure(err::kGeneral, e.what());
        }
    });
}

}  // namespace quilmark::usbkey
