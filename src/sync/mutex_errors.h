// Result helpers shared by the mutex units.  The mutex calls use two of the
// library's result conventions: -1 with errno (fail_with), and the error
// number as the result with errno set to the same number.
#pragma once

#include <cstdint>

#include <platform/crt.h>

#include "core/errno_result.h"
#include "sync/mutex.h"

namespace tarnwell {

// The error number as the result, errno set to the same number.
inline int mutex_refuse(int error_number) {
  crt::set_errno(error_number);
  return error_number;
}

// The record behind a handle, or null for a null address or a null handle.
inline mutex_record* mutex_from_handle(const tw_pthread_mutex_t* m) {
  return m != nullptr ? *m : nullptr;
}

inline bool mutex_kind_is_valid(std::uint32_t kind) {
  return kind == MUTEX_KIND_FAST || kind == MUTEX_KIND_RECURSIVE;
}

}  // namespace tarnwell
