// pthread_cond_destroy: closes the semaphore, releasing any waiters one by
// one, and frees the record once none of them can touch it any more.
#include <platform/crt.h>
#include <platform/os2.h>

#include "sync/cond.h"

namespace tarnwell {

namespace {

constexpr os2::ULONG DRAIN_POLL_MS = 1;

// Each post releases one waiter; the close succeeds once nobody waits.
os2::APIRET close_releasing_waiters(os2::HEV event) {
  os2::APIRET rc = os2::DosCloseEventSem(event);
  while (rc == os2::ERROR_SEM_BUSY) {
    os2::DosPostEventSem(event);
    rc = os2::DosCloseEventSem(event);
  }
  return rc;
}

// Released waiters, and counted ones that had not reached the semaphore
// (their wait now fails on the closed handle), still lower the count in
// this record.  They do so before they take their mutex back, so a caller
// that destroys while holding that mutex does not wait on itself.
void wait_until_uncounted(const cond_record* record) {
  while (cond_waiter_count(record->waiters.load(std::memory_order_acquire)) != 0) {
    os2::DosSleep(DRAIN_POLL_MS);
  }
}

}  // namespace

int cond_destroy(tw_pthread_cond_t* c) {
  cond_record* record = c != nullptr ? *c : nullptr;
  if (record == nullptr) return fail_with(crt::err::inval);
  const os2::HEV event = record->event.exchange(0, std::memory_order_acq_rel);
  if (record->type != COND_TYPE_DEFAULT) {
    record->event.store(event, std::memory_order_release);
    return fail_with(crt::err::inval);
  }
  if (close_releasing_waiters(event) != os2::NO_ERROR) {
    record->event.store(event, std::memory_order_release);
    return fail_with(crt::err::inval);
  }
  wait_until_uncounted(record);
  crt::free(record);
  *c = nullptr;
  return 0;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_cond_destroy(tw_pthread_cond_t* c) {
  return tarnwell::cond_destroy(c);
}
