// Condition attributes: one type word, and 0 is the only type.
#include <new>

#include <platform/crt.h>

#include "core/thread_record.h"
#include "sync/cond.h"

namespace tarnwell {

constinit const condattr_record default_cond_attr{COND_TYPE_DEFAULT};

namespace {

// A null address has nowhere to put the handle: refused like a null
// handle elsewhere, before anything is allocated.
int condattr_init(tw_pthread_condattr_t* a) {
  if (a == nullptr) return fail_with(crt::err::inval);
  void* block = crt::malloc(sizeof(condattr_record));
  if (block == nullptr) return fail_with(crt::err::nomem);
  *a = new (block) condattr_record{default_cond_attr};
  return 0;
}

int condattr_destroy(tw_pthread_condattr_t* a) {
  if (a == nullptr || *a == nullptr) return fail_with(crt::err::inval);
  crt::free(*a);
  *a = nullptr;
  return 0;
}

}  // namespace

}  // namespace tarnwell

extern "C" int tarnwell_pthread_condattr_init(tw_pthread_condattr_t* a) {
  tarnwell::initial_thread_check();
  return tarnwell::condattr_init(a);
}

extern "C" int tarnwell_pthread_condattr_destroy(tw_pthread_condattr_t* a) {
  tarnwell::initial_thread_check();
  return tarnwell::condattr_destroy(a);
}
