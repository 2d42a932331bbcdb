#pragma once
// One table per endpoint family: the family's paths, each with the function that runs it. The
// position of an entry is its operation number (the router hands that number to the family),
// so a table only ever grows at its end. The router builds its path lookup from these tables,
// and every family's Operate runs the same frame over its table (OperateFromTable).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "service/common/error_code.h"
#include "service/operation/http_reply.h"

namespace quilmark {

template <typename Operation>
struct Endpoint {
    std::string_view path;
    // Runs the operation on the family's operation object. nullptr while the operation is not
    // written: the path is routed and answers "errorCode" err::kNotImplemented.
    void (*handler)(Operation&);
};

template <typename Operation>
using FamilyTable = std::span<const Endpoint<Operation>>;

// The Operate frame every family shares: clear the reply, run the handler of operationIndex,
// turn an OperationFailure into "errorCode" (its detail kept for the log line), and return the
// reply. An index without a handler fails with err::kNotImplemented. Any other exception
// passes on to the worker, which answers with the banner reply.
template <typename Operation>
HttpReply OperateFromTable(Operation& operation, FamilyTable<Operation> table) {
    operation.ClearReply();
    operation.Guarded([&] {
        const int32_t index = operation.operationIndex;
        void (*handler)(Operation&) = index >= 0 && static_cast<size_t>(index) < table.size()
                                          ? table[index].handler
                                          : nullptr;
        if (handler == nullptr)
            throw OperationFailure(err::kNotImplemented, "operation not available");
        handler(operation);
    });
    return operation.WriteResponse();
}

}  // namespace quilmark
