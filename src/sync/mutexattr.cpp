// Mutex attribute objects: the kind a mutex is made with, and a stored
// priority ceiling that pthread_mutex_init does not use.
#include <new>

#include <platform/crt.h>

#include "core/thread_record.h"
#include "sync/mutex.h"
#include "sync/mutex_errors.h"

namespace tarnwell {
namespace {

// Keeps mutex attributes in small heap records, with the handle being a pointer to the record.
// Each exported call runs the initial-thread check and then a helper, which answers a null handle
// with -1 and errno set. Init has to come first, because the other helpers follow whatever
// non-null pointer the handle holds; destroy frees the record and nulls the handle, so later calls
// through it are refused.
constexpr mutexattr_record default_mutex_attr{MUTEX_KIND_FAST, 0};

mutexattr_record* attr_from_handle(const tw_pthread_mutexattr_t* a) {
  return a != nullptr ? *a : nullptr;
}

// The old handle value is never read, so it may be uninitialised; a live record must be destroyed
// first or its memory is lost. If allocation fails, the handle stays as it was.
int mutexattr_init(tw_pthread_mutexattr_t* a) {
  // Nowhere to put the handle: refused like every other null handle.
  if (a == nullptr) {
    return fail_with(crt::err::inval);
  }
  void* block = crt::malloc(sizeof(mutexattr_record));
  if (block == nullptr) {
    return fail_with(crt::err::nomem);
  }
  *a = new (block) mutexattr_record(default_mutex_attr);
  return 0;
}

int mutexattr_destroy(tw_pthread_mutexattr_t* a) {
  mutexattr_record* const record = attr_from_handle(a);
  if (record == nullptr) {
    return fail_with(crt::err::inval);
  }
  // Only the caller's own handle is nulled afterwards; copies of it must not be used again.
  crt::free(record);
  *a = nullptr;
  return 0;
}

// Any kind may be stored; pthread_mutex_init is where a bad one is refused.
int mutexattr_set_kind(tw_pthread_mutexattr_t* a, int kind) {
  mutexattr_record* const record = attr_from_handle(a);
  if (record == nullptr) {
    return fail_with(crt::err::inval);
  }
  // A negative kind wraps: -1 is stored as 4294967295, which the unsigned upper-bound test in
  // mutex_init refuses.
  record->kind = static_cast<std::uint32_t>(kind);
  return 0;
}

// Takes the record directly because the exported call receives the handle by value.
int mutexattr_get_kind(const mutexattr_record* record) {
  if (record == nullptr) {
    return fail_with(crt::err::inval);
  }
  return static_cast<int>(record->kind);
}

int mutexattr_set_ceiling(tw_pthread_mutexattr_t* a, int ceiling) {
  mutexattr_record* const record = attr_from_handle(a);
  if (record == nullptr) {
    return fail_with(crt::err::inval);
  }
  record->prioceiling = ceiling;
  return 0;
}

int mutexattr_get_ceiling(const tw_pthread_mutexattr_t* a, int* ceiling) {
  const mutexattr_record* const record = attr_from_handle(a);
  // Both pointers are checked before the write, so a refused call leaves the output untouched.
  if (record == nullptr || ceiling == nullptr) {
    return fail_with(crt::err::inval);
  }
  *ceiling = record->prioceiling;
  return 0;
}

}  // namespace
}  // namespace tarnwell

extern "C" int tarnwell_pthread_mutexattr_init(tw_pthread_mutexattr_t* a) {
  tarnwell::initial_thread_check();
  return tarnwell::mutexattr_init(a);
}

extern "C" int tarnwell_pthread_mutexattr_destroy(tw_pthread_mutexattr_t* a) {
  tarnwell::initial_thread_check();
  return tarnwell::mutexattr_destroy(a);
}

extern "C" int tarnwell_pthread_mutexattr_setkind_np(tw_pthread_mutexattr_t* a, int kind) {
  tarnwell::initial_thread_check();
  return tarnwell::mutexattr_set_kind(a, kind);
}

// Takes the handle itself, not its address.
extern "C" int tarnwell_pthread_mutexattr_getkind_np(tw_pthread_mutexattr_t a) {
  tarnwell::initial_thread_check();
  return tarnwell::mutexattr_get_kind(a);
}

extern "C" int tarnwell_pthread_mutexattr_setprioceiling(tw_pthread_mutexattr_t* a, int ceiling) {
  tarnwell::initial_thread_check();
  return tarnwell::mutexattr_set_ceiling(a, ceiling);
}

extern "C" int tarnwell_pthread_mutexattr_getprioceiling(const tw_pthread_mutexattr_t* a,
                                                         int* ceiling) {
  tarnwell::initial_thread_check();
  return tarnwell::mutexattr_get_ceiling(a, ceiling);
}
