// The core tests call the guards, the state bookkeeping and the fatal-error
// report directly, and the library keeps those hidden: tests/CMakeLists.txt
// compiles their units into the test binary as well.  What those units
// reach elsewhere in the library is supplied here.  They find the caller's
// record the way the library does, through the C runtime's slot, so they
// work on the same records as the library's exported calls.
#include <tarnwell.h>

#include "core/thread_record.h"

namespace tarnwell {

// The library's own initial_thread is hidden; this binary's copy stays
// null, so its inline preambles always take the out-of-line halves below,
// which go to the library's.
thread_record* initial_thread = nullptr;

// pthread_equal runs nothing but the library's preamble.
void initial_thread_check_slow() { pthread_equal(nullptr, nullptr); }

thread_record* self_slow() { return pthread_self(); }

}  // namespace tarnwell
