#pragma once
// Owners for the OLE-automation layer's values: a BSTR or a VARIANT freed on every path.

#include <string>
#include <string_view>
#include <utility>

#include "service/platform/oleaut/oleaut.h"

namespace quilmark::platform {

// Owns one BSTR (null is the empty string).
class BstrOwner {
  public:
    BstrOwner() = default;
    // Takes ownership of `text`.
    explicit BstrOwner(BSTR text) : text_(text) {}
    // A new BSTR with the code units of `text`; embedded zeros are kept. Check ok() for a
    // failed allocation of a non-empty text.
    explicit BstrOwner(std::u16string_view text)
        : text_(SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()))) {}
    ~BstrOwner() { SysFreeString(text_); }
    BstrOwner(BstrOwner&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
    BstrOwner& operator=(BstrOwner&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.text_, nullptr));
        return *this;
    }
    BstrOwner(const BstrOwner&) = delete;
    BstrOwner& operator=(const BstrOwner&) = delete;

    bool ok() const { return text_ != nullptr; }
    BSTR get() const { return text_; }
    // Frees the string and gives the place for an out-argument.
    BSTR* Out() {
        Reset();
        return &text_;
    }
    void Reset(BSTR text = nullptr) {
        SysFreeString(text_);
        text_ = text;
    }
    // Gives the string up to the caller, who frees it.
    BSTR Release() { return std::exchange(text_, nullptr); }

    std::u16string Text() const { return text_ ? std::u16string(text_, SysStringLen(text_)) : u""; }

  private:
    BSTR text_ = nullptr;
};

// Owns one VARIANT: initialised on construction, cleared on destruction.
class VariantOwner {
  public:
    VariantOwner() { VariantInit(&value_); }
    ~VariantOwner() { VariantClear(&value_); }
    VariantOwner(const VariantOwner&) = delete;
    VariantOwner& operator=(const VariantOwner&) = delete;

    VARIANT* get() { return &value_; }
    const VARIANT* get() const { return &value_; }
    VARIANT* operator->() { return &value_; }
    const VARIANT* operator->() const { return &value_; }
    // Clears the value and gives the place for an out-argument.
    VARIANT* Out() {
        VariantClear(&value_);
        return &value_;
    }
    HRESULT Clear() { return VariantClear(&value_); }

  private:
    VARIANT value_;
};

// Owns one SAFEARRAY.
class SafeArrayOwner {
  public:
    SafeArrayOwner() = default;
    explicit SafeArrayOwner(SAFEARRAY* array) : array_(array) {}
    ~SafeArrayOwner() { SafeArrayDestroy(array_); }
    SafeArrayOwner(const SafeArrayOwner&) = delete;
    SafeArrayOwner& operator=(const SafeArrayOwner&) = delete;

    SAFEARRAY* get() const { return array_; }
    SAFEARRAY* Release() { return std::exchange(array_, nullptr); }

  private:
    SAFEARRAY* array_ = nullptr;
};

}  // namespace quilmark::platform
