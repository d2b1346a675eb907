// Each thread's wake-up semaphore for condition waits: made on its first
// wait that needs one, kept for the next ones, closed when the thread ends.
#pragma once

#include <platform/os2.h>

#include "core/thread_record.h"

namespace tarnwell {

// The caller's semaphore, made now if it has none; 0 when none can be made.
os2::HEV cond_wakeup_of(thread_record* caller);
// Closes the caller's semaphore, if it has one; the next wait makes a new one.
void cond_wakeup_discard(thread_record* caller);

}  // namespace tarnwell
