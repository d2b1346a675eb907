// Mutex records and the internal mutex calls that condition variables,
// one-time initialisation and the rest of the library use.
#pragma once

#include <atomic>
#include <cstdint>

#include <tarnwell.h>

struct thread_record;

namespace tarnwell {
constexpr std::uint32_t MUTEX_KIND_DESTROYED = 0;
}

struct mutex_record {
  std::atomic<std::uint32_t> kind;
  std::uint32_t semaphore;
  // Read before the request without holding the semaphore, to recognise the
  // caller as the holder; written only by the holder (and by destroy).
  std::atomic<thread_record*> owner;
  std::int32_t count;
  std::int32_t ceiling;
};

struct mutexattr_record {
  std::uint32_t kind;
  std::int32_t prioceiling;
};

namespace tarnwell {

int mutex_init(tw_pthread_mutex_t* m, const tw_pthread_mutexattr_t* a);
int mutex_lock(tw_pthread_mutex_t* m);
int mutex_trylock(tw_pthread_mutex_t* m);
int mutex_unlock(tw_pthread_mutex_t* m);
int mutex_destroy(tw_pthread_mutex_t* m);

// Wakes a thread waiting in mutex_lock, given the wait object that the
// wait recorded (the handle's address), by releasing the semaphore it
// sleeps on.  Only for the end of the process by a signal, which kills the
// thread right after: the mutex is left unusable.
void wake_mutex_waiter(std::uintptr_t wait_object);

}  // namespace tarnwell
