// The must-complete guard for callers that hold their own record already:
// the hot calls (the thread-specific data calls) guard every call, and with
// DosEnterMustComplete inline the whole guard is a few instructions.
#pragma once

#include <atomic>
#include <cstdint>

#include <platform/os2.h>

#include "core/thread_record.h"

namespace tarnwell {

// Only the owner writes its nesting, so a plain read and store suffice; the
// C-runtime catcher that may interrupt in between only reads it.
inline void add_nesting(thread_record* record, std::int32_t change) {
  record->must_complete_nesting.store(
      record->must_complete_nesting.load(std::memory_order_relaxed) + change,
      std::memory_order_relaxed);
}

// record is the caller's own.
inline void must_complete_enter(thread_record* record) {
  add_nesting(record, 1);
  os2::DosEnterMustComplete(&record->must_complete_count);
}

inline void must_complete_leave(thread_record* record) {
  add_nesting(record, -1);
  os2::DosExitMustComplete(&record->must_complete_count);
}

}  // namespace tarnwell
