// The guards and the state bookkeeping are internal to the library, so
// their units are compiled into the test binary as well.  They find the
// caller's record the way the library does, through the C runtime's slot,
// so they work on the same records as the library's exported calls.  This
// unit stands alone: the C runtime header cannot follow GoogleTest's host
// headers.
#define TARNWELL_BUILDING_LIBRARY 1

#include <platform/crt.h>

#include "core/guards.cpp"
#include "core/thread_state.cpp"

namespace tarnwell {

thread_record* current_record() {
  return static_cast<thread_record*>(*crt::thread_pointer_slot());
}

thread_record* self() { return tarnwell_pthread_self(); }

}  // namespace tarnwell
