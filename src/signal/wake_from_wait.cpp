// The steps that end a thread's wait, as core/wait_wake.h's table picks
// them; the senders of signals and the end of the process by a signal all
// come through here.
#include <atomic>
#include <cstdint>

#include <platform/os2.h>

#include "core/wait_wake.h"
#include "signal/signal_calls.h"
#include "sync/mutex.h"

namespace tarnwell {

namespace {

void raise_delivery_pending(thread_record* record) {
  record->delivery_pending.fetch_add(1, std::memory_order_relaxed);
}

std::uintptr_t wait_object_of(const thread_record* record) {
  return record->wait_object.load(std::memory_order_acquire);
}

}  // namespace

void wake_from_wait(thread_record* record, std::uint32_t state, wake_purpose purpose,
                    std::uint32_t for_signals) {
  const std::uint32_t steps = wake_steps(state, purpose);
  if ((steps & WAKE_SAFE_POINT) != 0) raise_delivery_pending(record);
  if ((steps & WAKE_CANCEL_CALL) != 0 && !cancel_socket_wait(record, for_signals) &&
      (steps & WAKE_SAFE_POINT_IF_UNCANCELLED) != 0) {
    raise_delivery_pending(record);
  }
  if ((steps & WAKE_POST_EVENT) != 0) {
    os2::DosPostEventSem(static_cast<os2::HEV>(wait_object_of(record)));
  }
  if ((steps & WAKE_RELEASE_MUTEX) != 0) wake_mutex_waiter(wait_object_of(record));
  if ((steps & WAKE_RESUME) != 0) os2::DosResumeThread(record->tid);
}

}  // namespace tarnwell
