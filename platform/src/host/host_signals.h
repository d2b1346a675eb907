// The host real-time signals that the platform uses for its own mechanics.
// Applications never see them: the C runtime's signal numbers map onto the
// ordinary host signals, and these lie above them.  Every platform use of a
// real-time signal is listed here, so that two mechanics never share one by
// accident.
#pragma once

#include <signal.h>

namespace platform {

// Stops a thread for DosSuspendThread and DosEnterCritSec and ends it for
// DosKillThread.  Only a hint: what the thread must do is read from its
// record, so a lost or merged signal loses nothing.
inline int thread_control_signal() { return SIGRTMIN + 0; }

// The two C runtime signals the host has no counterpart for, SIGEMT and
// SIGBREAK.  Applications see them only under the C runtime's numbers.
inline int crt_emt_signal() { return SIGRTMIN + 1; }
inline int crt_break_signal() { return SIGRTMIN + 2; }

// Ends a DosSetFileLocks wait when its time is up: delivered only to the
// waiting thread, by a timer that lives no longer than the wait.
inline int file_lock_timer_signal() { return SIGRTMIN + 7; }

// Ends the wait of a handle or socket call that SO_CANCEL cancelled.  Kept
// blocked outside those waits, so that it can only end the wait it was sent
// for, and never interrupts anything else.
inline int socket_cancel_signal() { return SIGRTMIN + 3; }

// SIGRTMIN + 4 to SIGRTMIN + 6 are left to the C runtime signal emulation
// (interrupting blocked calls and the like); list them here when taken.

}  // namespace platform
