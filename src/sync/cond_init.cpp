// pthread_cond_init: a condition record with an empty queue.  It needs no
// semaphore of its own: waiters sleep on their own threads' wake-up
// semaphores.
#include <new>

#include <platform/crt.h>

#include "core/thread_record.h"
#include "sync/cond.h"

namespace tarnwell {

int cond_init(tw_pthread_cond_t* c, const tw_pthread_condattr_t* a) {
  if (c == nullptr) return fail_with(crt::err::inval);
  const std::uint32_t type = (a != nullptr && *a != nullptr) ? (*a)->type : COND_TYPE_DEFAULT;
  if (type != COND_TYPE_DEFAULT) return fail_with(crt::err::inval);

  void* block = crt::malloc(sizeof(cond_record));
  if (block == nullptr) return fail_with(crt::err::nomem);
  cond_record* record = new (block) cond_record{};
  record->type = type;
  // Written only on success.
  *c = record;
  return 0;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_cond_init(tw_pthread_cond_t* c, const tw_pthread_condattr_t* a) {
  tarnwell::initial_thread_check();
  return tarnwell::cond_init(c, a);
}
