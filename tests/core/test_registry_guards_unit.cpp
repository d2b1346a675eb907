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

// The library's own initial_thread is hidden; this unit's copy stays null,
// so its inline preambles always take the out-of-line halves below, which
// go to the library's.
thread_record* initial_thread = nullptr;

// pthread_equal runs nothing but the library's preamble.
void initial_thread_check_slow() { tarnwell_pthread_equal(nullptr, nullptr); }

thread_record* self_slow() { return tarnwell_pthread_self(); }

}  // namespace tarnwell
