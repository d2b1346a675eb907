// Internal forms of the thread-core calls that other subsystems make.
#pragma once

#include <tarnwell.h>

namespace tarnwell {

int thread_create(tw_pthread_t* thread, const tw_pthread_attr_t* attr,
                  void* (*start_routine)(void*), void* arg);
[[noreturn]] void thread_exit(void* value);
// All of thread_exit but the end of the OS/2 thread, for a start routine
// that has returned: its thread then ends by returning from the C
// runtime's routine, with no frames to unwind.
void thread_exit_before_end(void* value);
int set_priority(tw_pthread_t thread, int prio);
// Runs the destructor passes over the caller's thread-specific values.
void run_key_destructors();

}  // namespace tarnwell
