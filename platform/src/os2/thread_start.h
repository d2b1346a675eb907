// Starting and ending host threads for the C runtime's thread calls.
#pragma once

#include "host/thread_table.h"

namespace platform {

using start_routine = void (*)(void* argument);

// Starts a detached host thread that runs start(argument) under a freshly
// reserved record.  Answers the new thread's id, or -1 with the host errno
// set (ENOMEM, EAGAIN).
int start_thread(start_routine start, unsigned stack_size, void* argument, host_name name);

// Ends the calling thread; the end-of-thread hook marks its record ended.
[[noreturn]] void end_calling_thread();

}  // namespace platform
