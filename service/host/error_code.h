#pragma once
// The outcome of an operation as the page sees it in "errorCode": 0 for success, a code of the
// service's own table (-20000 to -20216), or a code of an outside provider passed through.

#include <cstdint>
#include <exception>

namespace quilmark {

class ErrorCode {
  public:
    constexpr ErrorCode() = default;
    constexpr explicit ErrorCode(int32_t value) : value_(value) {}
    constexpr int32_t value() const { return value_; }
    constexpr bool ok() const { return value_ == 0; }
    constexpr explicit operator bool() const { return value_ != 0; }  // true when it is a failure
    friend constexpr bool operator==(ErrorCode a, ErrorCode b) = default;

  private:
    int32_t value_ = 0;
};

namespace err {
inline constexpr ErrorCode kOk{0};
inline constexpr ErrorCode kPathTooLong{-20000};
inline constexpr ErrorCode kGeneral{-20001};
inline constexpr ErrorCode kBadBase64{-20002};
inline constexpr ErrorCode kBadIndex{-20084};
inline constexpr ErrorCode kFileNotOpened{-20089};
inline constexpr ErrorCode kPinRefused{-20201};
inline constexpr ErrorCode kUnknownDigest{-20211};
inline constexpr ErrorCode kDigestReadError{-20212};
}  // namespace err

// Thrown inside an operation to abandon its work; the operation's own handler catches it and
// turns it into the "errorCode" member. One that escapes reaches the worker (banner reply).
class OperationFailure : public std::exception {
  public:
    explicit OperationFailure(ErrorCode code) : code_(code) {}
    ErrorCode code() const { return code_; }
    const char* what() const noexcept override { return "operation failed"; }

  private:
    ErrorCode code_;
};

}  // namespace quilmark
