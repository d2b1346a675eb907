// The per-thread host timers behind the C runtime's alarm.
#pragma once

#include "host/thread_table.h"

namespace platform {

// Deletes the thread's alarm timer, if it has one, so that an alarm never
// outlives its thread.  Any thread may call it for any record.
void end_thread_alarm(platform_thread* thread);
// In the child of a fork: the host does not copy timers into the child, so
// the thread's timer id names nothing there.
void forget_thread_alarm_after_fork(platform_thread* thread);

}  // namespace platform
