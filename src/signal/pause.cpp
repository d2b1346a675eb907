// _pause and _sigsuspend: wait on a private event semaphore until a signal
// sender posts it, then deliver.
#include <platform/crt.h>
#include <platform/os2.h>

#include "core/errno_result.h"
#include "core/wait_hooks.h"
#include "export.h"
#include "signal/signal_calls.h"

namespace tarnwell {
namespace {

bool signal_deliverable(const signal_state& state) {
  return (state.pending.load(std::memory_order_seq_cst) &
          ~state.blocked.load(std::memory_order_relaxed)) != 0;
}

}  // namespace

int wait_for_signal(thread_record* record, const std::uint32_t* crt_mask) {
  // A semaphore that cannot be made leaves the handle 0, on which the wait
  // fails at once: the call then returns as if interrupted instead of
  // blocking with nothing that could wake it.
  os2::HEV event = 0;
  os2::DosCreateEventSem(nullptr, &event, 0, 0);
  record->wait_object.store(event, std::memory_order_relaxed);
  record->state.store(THREAD_SIGNAL_WAIT, std::memory_order_seq_cst);
  // A process signal sent to thread 1 while it blocked the signal is held
  // by the C runtime, not pending here; the C runtime lets it through only
  // once its own mask allows, and then its catcher must find this thread
  // already in the wait, or it delivers and posts nothing that ends it.
  std::uint32_t crt_mask_before = 0;
  if (crt_mask != nullptr) crt::sigprocmask(crt::mask::setmask, crt_mask, &crt_mask_before);
  // Senders post only a thread they see in the signal wait.  One that made
  // a signal pending before that (while the thread was still running, or a
  // signal this call's mask just unblocked) posts nothing, so look first.
  // The sender sets the bit and then reads the state, this thread stores the
  // state and then reads the bits: at least one of the two sees the other.
  if (!signal_deliverable(record->signal_state)) {
    wait_event_semaphore(event, os2::SEM_INDEFINITE_WAIT);
  }
  // Stored before the pending set is read again, for the same reason.
  record->state.store(THREAD_RUNNING, std::memory_order_seq_cst);
  // Closed before any handler runs (the C runtime's catcher may run one as
  // soon as its mask is back): a handler may end the thread through
  // pthread_exit and never come back here.  A sender that saw the wait
  // just before it ended posts a closed handle, which only fails.
  os2::DosCloseEventSem(event);
  if (crt_mask != nullptr) crt::sigprocmask(crt::mask::setmask, &crt_mask_before, nullptr);
  record->delivery_pending.store(0, std::memory_order_relaxed);
  deliver_pending_signals(&record->signal_state);
  crt::set_errno(crt::err::intr);
  return crt::err::intr;
}

namespace {

int suspend_with_mask(thread_record* record, tw_sigset_t set) {
  std::atomic<std::uint32_t>& blocked = record->signal_state.blocked;
  const std::uint32_t during = set & ~SIGKILL_BIT;
  const std::uint32_t saved = blocked.exchange(during, std::memory_order_acq_rel);
  wait_for_signal(record, &during);
  // What the restored set unblocks, or leaves blocked and pending, waits for
  // the next safe point.
  blocked.store(saved, std::memory_order_release);
  return fail_with(crt::err::intr);
}

}  // namespace
}  // namespace tarnwell

extern "C" int tarnwell__pause(void) { return tarnwell::wait_for_signal(tarnwell::self()); }
TARNWELL_ALIAS(tarnwell__pause, __pause);

extern "C" int tarnwell__sigsuspend(const tw_sigset_t* set) {
  thread_record* record = tarnwell::self();
  if (set == nullptr) {
    return tarnwell::fail_with(crt::err::inval);
  }
  return tarnwell::suspend_with_mask(record, *set);
}
TARNWELL_ALIAS(tarnwell__sigsuspend, __sigsuspend);
