// pthread_mutex_init: a mutex record and the OS/2 semaphore behind it.
#include <new>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "sync/mutex.h"
#include "sync/mutex_errors.h"

namespace tarnwell {
namespace {

std::uint32_t requested_kind(const tw_pthread_mutexattr_t* a) {
  if (a == nullptr || *a == nullptr) {
    return MUTEX_KIND_FAST;
  }
  return (*a)->kind;
}

}  // namespace

int mutex_init(tw_pthread_mutex_t* m, const tw_pthread_mutexattr_t* a) {
  if (m == nullptr) {
    return fail_with(crt::err::inval);
  }
  const std::uint32_t kind = requested_kind(a);
  // Kinds above the known ones are refused before anything is allocated;
  // the handle keeps whatever it held.
  if (kind > MUTEX_KIND_RECURSIVE) {
    return fail_with(crt::err::inval);
  }
  // On a line of its own, so that the record's read-mostly and
  // holder-written halves each fill one line.
  void* block = crt::aligned_alloc(alignof(mutex_record), sizeof(mutex_record));
  if (block == nullptr) {
    return fail_with(crt::err::nomem);
  }
  // Zero-filled, so that a ceiling read before any set answers 0.
  crt::memset(block, 0, sizeof(mutex_record));
  mutex_record* record = new (block) mutex_record{};
  if (kind == MUTEX_KIND_DESTROYED) {
    crt::free(record);
    *m = nullptr;
    return fail_with(crt::err::inval);
  }
  os2::HMTX semaphore = 0;
  if (os2::DosCreateMutexSem(nullptr, &semaphore, 0, 0) != os2::NO_ERROR) {
    crt::free(record);
    *m = nullptr;
    return fail_with(crt::err::nomem);
  }
  record->count = 0;
  record->owner.store(nullptr, std::memory_order_relaxed);
  record->semaphore = semaphore;
  record->kind.store(kind, std::memory_order_relaxed);
  *m = record;
  return 0;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_mutex_init(tw_pthread_mutex_t* m, const tw_pthread_mutexattr_t* a) {
  tarnwell::initial_thread_check();
  return tarnwell::mutex_init(m, a);
}
