// For the thread library's join: a thread that has done everything its
// joiners wait for (its last state and its exit value are stored) says so,
// and the threads that wait for it run on at once, rather than when the
// host has ended it, which the library's exit puts off by a pause.
//
// A thread counts as finished from its own finish_calling_thread or from
// its end, whichever comes first, so a thread that never says so (one
// that ends without the library's exit, a killed one, one that a fork
// left behind) is finished when it is gone, as DosWaitThread sees it.
#pragma once

#include <platform/os2.h>

#pragma GCC visibility push(default)

namespace platform {

// Returns once thread tid is finished, at once if it is already.  Answers
// as DosWaitThread with DCWW_WAIT does: NO_ERROR, or
// ERROR_INVALID_THREADID for an id never handed out and for the caller's
// own.  The caller counts as blocked while it waits, and its signal
// handlers run meanwhile.
os2::APIRET wait_thread_finished(os2::TID tid);

// Marks the calling thread finished and wakes whoever waits for that.
// Nothing the thread does afterwards can be seen by them in order.
void finish_calling_thread();

}  // namespace platform

#pragma GCC visibility pop
