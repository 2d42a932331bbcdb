/*
 * Holds the process-wide flag for the enrolment library's error window.
 */
#include "service/operation/enroll_error_window.h"

namespace quilmark::operation {

int32_t showEnrollErrorWindow = 0;

}  // namespace quilmark::operation
