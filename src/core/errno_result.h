// The library's commonest refusal: -1, with the C runtime's errno saying
// why.  Calls that answer the error number itself set errno too, and say so
// where they do it.
#pragma once

#include <platform/crt.h>

namespace tarnwell {

constexpr int CALL_FAILED = -1;

// Sets errno and answers -1: `return fail_with(crt::err::inval);`.
inline int fail_with(int error_number) {
  crt::set_errno(error_number);
  return CALL_FAILED;
}

}  // namespace tarnwell
