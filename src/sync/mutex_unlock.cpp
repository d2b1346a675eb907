// pthread_mutex_unlock.  No safe point: unlocking never blocks.
#include <platform/crt.h>
#include <platform/mutex_fast_path.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "sync/mutex.h"
#include "sync/mutex_errors.h"

namespace tarnwell {
namespace {

[[gnu::noinline]] int release_through_platform(std::uint32_t semaphore) {
  os2::DosReleaseMutexSem(semaphore);
  return 0;
}

// owner is cleared before the release: once the semaphore is free the next
// holder writes it, and a late store of ours would wipe that out.
inline int release_held(mutex_record* record) {
  record->owner.store(nullptr, std::memory_order_relaxed);
  // The uncontended release at the caller; the platform's call for the rest.
  if (!platform::release_mutex_at_once(record->semaphore)) [[unlikely]] {
    return release_through_platform(record->semaphore);
  }
  return 0;
}

// Every unlock the fast path below does not finish: from the preamble on.
// Both kinds refuse a caller that is not the holder; a recursive mutex held
// more than once only counts down.
[[gnu::noinline]] int unlock_from_start(tw_pthread_mutex_t* m) {
  thread_record* const caller = self();
  mutex_record* const record = mutex_from_handle(m);
  if (record == nullptr) {
    return fail_with(crt::err::inval);
  }
  thread_record* const owner = record->owner.load(std::memory_order_relaxed);
  // A destroyed mutex has no owner either, so it lands here too.
  if (owner == nullptr) {
    return mutex_refuse(crt::err::perm);
  }
  const std::uint32_t kind = record->kind.load(std::memory_order_relaxed);
  if (!mutex_kind_is_valid(kind) || owner != caller) {
    return fail_with(crt::err::inval);
  }
  if (kind == MUTEX_KIND_RECURSIVE && record->count > 0) {
    --record->count;  // still held: only the nesting goes down
    return 0;
  }
  return release_held(record);
}

}  // namespace

// The unlock of a fast mutex by its holder, nearly every call: the release
// inline.  Anything else leaves before the first step that changes
// something.
int mutex_unlock(tw_pthread_mutex_t* m) {
  thread_record* const caller = current_record();
  mutex_record* const record = mutex_from_handle(m);
  if (caller == nullptr || !initial_thread_adopted() || record == nullptr ||
      record->owner.load(std::memory_order_relaxed) != caller ||
      record->kind.load(std::memory_order_relaxed) != MUTEX_KIND_FAST) [[unlikely]] {
    return unlock_from_start(m);
  }
  return release_held(record);
}

}  // namespace tarnwell

// The initial-thread check runs inside self(), the first thing done.
extern "C" int tarnwell_pthread_mutex_unlock(tw_pthread_mutex_t* m) {
  return tarnwell::mutex_unlock(m);
}
