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
#include "service/operation/key_activity.h"
#include "service/operation/operation_doc.h"

namespace quilmark::operation {

// Whether an operation runs under the one operation lock. The lock is for operations that read
// or change what requests share: the certificate list and its cache, the enrolment library and
// its selection, the USB-key provider and its session, a loaded extension library, the form
// cache folder. An operation whose work is its own request's alone (an encoding or digest of
// the page's data, a check of a signature the page sends, a file digest) runs beside them, so
// a long one never makes another page wait; only the request-memory budget bounds those.
enum class Sharing : uint8_t {
    kShared,   // runs alone, under the operation lock
    kOwnWork,  // runs beside any other operation
};

template <typename Operation>
struct Endpoint {
    std::string_view path;
    // Runs the operation on the family's operation object. nullptr while the operation is not
    // written: the path is routed and answers "errorCode" err::kNotImplemented.
    void (*handler)(Operation&);
    Sharing sharing = Sharing::kShared;
    // The operation uses a private key of the user (signs or opens an envelope): each use goes
    // into the activity record (key_activity.h).
    bool usesKey = false;
    // For the operations reference (docs/operations.md).
    doc::OperationDoc doc{};
};

// For the tables: whether a row's operation shares state, and whether it uses a key.
inline constexpr Sharing kShared = Sharing::kShared;
inline constexpr Sharing kOwnWork = Sharing::kOwnWork;
inline constexpr bool kUsesKey = true;
inline constexpr bool kNoKey = false;

template <typename Operation>
using FamilyTable = std::span<const Endpoint<Operation>>;

// The Operate frame every family shares: clear the reply, run the handler of operationIndex,
// turn an OperationFailure into "errorCode" (its detail kept for the log line), record the keys
// a key-using operation used, and return the reply. An index without a handler fails with
// err::kNotImplemented. Any other exception passes on to the worker, which answers with the
// banner reply.
template <typename Operation>
HttpReply OperateFromTable(Operation& operation, FamilyTable<Operation> table) {
    operation.ClearReply();
    TakeKeyUses();  // none left behind by an earlier request on this thread
    const int32_t index = operation.operationIndex;
    const Endpoint<Operation>* entry =
        index >= 0 && static_cast<size_t>(index) < table.size() ? &table[index] : nullptr;
    operation.Guarded([&] {
        if (entry == nullptr || entry->handler == nullptr)
            throw OperationFailure(err::kNotImplemented, "operation not available");
        entry->handler(operation);
    });
    if (entry != nullptr && entry->usesKey) LogKeyActivity(operation);
    return operation.WriteResponse();
}

}  // namespace quilmark::operation