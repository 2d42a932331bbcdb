#pragma once
// A value or the failure that prevented it. Every layer returns its outcomes this way: the
// certificate layer with its own conditions (platform::crypt::CryptError), the service's domain
// code and operations with the service's codes (ErrorCode). A failure carries a short detail text
// that says why, for the log; the page only ever sees the code.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "service/common/error_code.h"

namespace quilmark {

// A code of the layer that failed and the reason in a few words.
template <class Code>
struct Failure {
    Code code;
    std::string detail;
};

// Turns into the success of any Result<void, Code>: `return Ok();`.
struct Success {};
constexpr Success Ok() {
    return {};
}

template <class T, class Code = ErrorCode>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    // A failure (never a success code).
    Result(Code code, std::string detail = {})
        : state_(std::in_place_index<1>, Failure<Code>{code, std::move(detail)}) {}
    Result(Failure<Code> failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }

    // The value; only when ok().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The value, or `fallback` when this is a failure.
    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }
    T value_or(T fallback) && { return ok() ? std::move(*this).value() : std::move(fallback); }

    // The failure, its code and its detail; only when !ok().
    const Failure<Code>& failure() const { return std::get<1>(state_); }
    Code code() const { return failure().code; }
    const std::string& detail() const { return failure().detail; }

  private:
    std::variant<T, Failure<Code>> state_;
};

// An outcome without a value.
template <class Code>
class [[nodiscard]] Result<void, Code> {
  public:
    Result() = default;
    Result(Success) {}
    Result(Code code, std::string detail = {})
        : failure_(Failure<Code>{code, std::move(detail)}), failed_(true) {}
    Result(Failure<Code> failure) : failure_(std::move(failure)), failed_(true) {}

    bool ok() const { return !failed_; }

    const Failure<Code>& failure() const {
        assert(failed_);
        return failure_;
    }
    Code code() const { return failure().code; }
    const std::string& detail() const { return failure().detail; }

  private:
    Failure<Code> failure_{};
    bool failed_ = false;
};

// The service's outcome without a value.
using Status = Result<void, ErrorCode>;

// Abandons the operation with the failure's code and detail when `result` failed.
template <class T>
void ThrowIfFailed(const Result<T, ErrorCode>& result) {
    if (!result.ok()) throw OperationFailure(result.code(), result.detail());
}

// The value of `result`, or the operation abandoned with its failure.
template <class T>
T ValueOrThrow(Result<T, ErrorCode>&& result) {
    ThrowIfFailed(result);
    return std::move(result).value();
}

}  // namespace quilmark
