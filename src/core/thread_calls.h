// Internal forms of the thread-core calls that other subsystems make.
#pragma once

#include <tarnwell.h>

namespace tarnwell {

int thread_create(tw_pthread_t* thread, const tw_pthread_attr_t* attr,
                  void* (*start_routine)(void*), void* arg);
[[noreturn]] void thread_exit(void* value);
int set_priority(tw_pthread_t thread, int prio);
// Runs the destructor passes over the caller's thread-specific values.
void run_key_destructors();

}  // namespace tarnwell
