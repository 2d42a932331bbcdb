#pragma once
// Where a control draws: the stand-in for a device context. A host passes one as the
// device-context argument of IViewObject::Draw; the control calls it and nothing else.

#include <cstdint>
#include <string_view>

#include "service/platform/com/com.h"

struct DrawingSurface {
    // Narrows the clip region to the intersection with `rect` until the matching PopClip.
    virtual void PushClip(const RECT& rect) = 0;
    virtual void PopClip() = 0;
    // The outline of `rect` in the current pen.
    virtual void Rectangle(const RECT& rect) = 0;
    // `text` at (x, y) aligned by `alignment` (TA_CENTER, TA_BASELINE, ...).
    virtual void TextOut(int32_t x, int32_t y, uint32_t alignment, std::u16string_view text) = 0;

  protected:
    ~DrawingSurface() = default;
};
