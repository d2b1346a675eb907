// Internal forms of the signal calls, shared by the units that implement
// them (signal builds on _sigaction, _sigsuspend on _pause).
#pragma once

#include <atomic>
#include <cstdint>

#include <tarnwell.h>

#include "core/thread_record.h"

namespace tarnwell {

// A number that signal and _sigaction accept: valid, and not SIGKILL, whose
// action can never change.
inline bool signal_action_may_change(std::uint32_t sig) {
  return signal_is_valid(sig) && sig != static_cast<std::uint32_t>(SIGNAL_KILL);
}

// Runs what the caller has pending and does not block, unless the caller is
// inside a must-complete section: then the next safe point does it.
inline void deliver_or_defer(thread_record* record) {
  if (record->must_complete_nesting.load(std::memory_order_relaxed) != 0) {
    record->delivery_pending.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  record->delivery_pending.store(0, std::memory_order_relaxed);
  deliver_pending_signals(&record->signal_state);
}

// _sigaction on the caller's own table: 0, or -1 with errno EINVAL.
int change_signal_action(thread_record* record, int sig, const signal_action* act,
                         signal_action* oact);

// Cancels target's handle or socket call (states 6 and 7) through the
// socket-cancel entry, and that call only; true when the entry answered
// that it cancelled it.  With for_signals not 0, only while one of those
// signal bits is still pending for target.  Safe in a signal handler.
bool cancel_socket_wait(thread_record* target, std::uint32_t for_signals);

// pthread_kill: 0, or the error number (EINVAL, ESRCH).
int kill_thread(tw_pthread_t thread, int sig);

// _pause: waits on a private event semaphore until a signal sender posts it
// (or a signal is already deliverable), then delivers.  Sets errno to EINTR
// and answers EINTR.  With crt_mask, the C runtime holds back only those
// signals for the length of the wait.
int wait_for_signal(thread_record* record, const std::uint32_t* crt_mask = nullptr);

}  // namespace tarnwell
