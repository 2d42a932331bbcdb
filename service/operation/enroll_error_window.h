#pragma once
// The switch that lets enrolment failures open the enrolment library's error window. The
// certificate family's "/QMSetCertEnrollShowErrMsg" sets it and the enrolment families read it
// each time they build a bridge, so it sits in the layer both families stand on.

#include <cstdint>

namespace quilmark::operation {

// 1 shows the window, 0 (the start value) does not. Process-wide, never written to disk.
extern int32_t showEnrollErrorWindow;

}  // namespace quilmark::operation
