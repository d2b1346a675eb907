// Mutex records and the internal mutex calls that condition variables,
// one-time initialisation and the rest of the library use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <tarnwell.h>

struct thread_record;

namespace tarnwell {
constexpr std::uint32_t MUTEX_KIND_DESTROYED = 0;
}

namespace tarnwell {
// The host's cache line.  Threads that contend for a mutex all read kind
// and semaphore on every attempt, while the holder writes owner twice per
// hold: with both halves on one line every attempt would take the line
// from the holder and make its next write a miss.
constexpr std::size_t MUTEX_RECORD_LINE = 64;
}  // namespace tarnwell

// Allocated on a line boundary (mutex_init), so that the split holds.
struct alignas(tarnwell::MUTEX_RECORD_LINE) mutex_record {
  // Read by every lock and unlock; written only by init and destroy.
  std::atomic<std::uint32_t> kind;
  std::uint32_t semaphore;
  std::byte read_mostly_end[tarnwell::MUTEX_RECORD_LINE - 2 * sizeof(std::uint32_t)];
  // Written only by the holder (and by destroy).  A lock under the default
  // request hook learns whether the caller holds the mutex from the
  // semaphore's own holder word (platform/mutex_fast_path.h), so threads
  // waiting their turn leave this line to the holder.
  std::atomic<thread_record*> owner;
  std::int32_t count;
  std::int32_t ceiling;
  // To the end of the line, so that the next block of the heap never
  // shares it.
  std::byte
      holder_written_end[tarnwell::MUTEX_RECORD_LINE - sizeof(void*) - 2 * sizeof(std::int32_t)];
};
static_assert(sizeof(mutex_record) == 2 * tarnwell::MUTEX_RECORD_LINE);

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
