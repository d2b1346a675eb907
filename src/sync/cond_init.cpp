// pthread_cond_init: a condition record and its post-one event semaphore.
#include <new>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "sync/cond.h"

namespace tarnwell {

int cond_init(tw_pthread_cond_t* c, const tw_pthread_condattr_t* a) {
  if (c == nullptr) return fail_with(crt::err::inval);
  const std::uint32_t type = (a != nullptr && *a != nullptr) ? (*a)->type : COND_TYPE_DEFAULT;
  if (type != COND_TYPE_DEFAULT) return fail_with(crt::err::inval);

  os2::HEV event = 0;
  if (os2::DosCreateEventSem(nullptr, &event, os2::DCE_POSTONE, 0) != os2::NO_ERROR) {
    return fail_with(crt::err::nomem);
  }
  void* block = crt::malloc(sizeof(cond_record));
  if (block == nullptr) {
    os2::DosCloseEventSem(event);
    return fail_with(crt::err::nomem);
  }
  cond_record* record = new (block) cond_record{};
  record->type = type;
  record->event.store(event, std::memory_order_relaxed);
  record->waiters.store(0, std::memory_order_relaxed);
  // Written only on success.
  *c = record;
  return 0;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_cond_init(tw_pthread_cond_t* c, const tw_pthread_condattr_t* a) {
  tarnwell::initial_thread_check();
  return tarnwell::cond_init(c, a);
}
