// Parking and ending threads on request.  The request always lives in the
// target's record; the control signal only makes a running thread look at
// it, so a resume or a kill can never be lost to signal timing.
#include "host/thread_control.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "crt/alarm.h"
#include "crt/socket_waits.h"
#include "host/futex.h"
#include "host/host_signals.h"

namespace platform {

std::atomic<std::uint32_t> critical_section_owner{0};
std::atomic<std::uint32_t> critical_section_waiters{0};

namespace {

bool critical_section_held_by_other(const platform_thread* self) {
  const std::uint32_t owner = critical_section_owner.load();
  return owner != 0 && owner != self->tid;
}

// Whatever keeps the thread from running on: a suspension or another
// thread's critical section.
bool must_stay_stopped(const platform_thread* self) {
  return self->suspend_count.load() != 0 || critical_section_held_by_other(self);
}

// Leaves stop_requested or parked for running; whoever waits for the
// thread to acknowledge a stop learns that it is no longer pending.
void resume_running(platform_thread* self) {
  run_state seen = self->state.load();
  while ((seen == run_state::parked || seen == run_state::stop_requested) &&
         !self->state.compare_exchange_weak(seen, run_state::running)) {
  }
  if (seen == run_state::stop_requested) futex_wake(self->state, wake_all);
}

[[noreturn]] void end_killed(platform_thread* self) {
  mark_ended(self);
  // The thread must not run any more of its own code, not even unwinding
  // or destructors, so it leaves through the kernel directly.  Its host
  // stack is not reclaimed: the price of a kill.
  for (;;) syscall(SYS_exit, 0);
}

// Inside a must-complete section: the outermost exit carries the kill out,
// and the killer learns that it is held.
void defer_kill(platform_thread* self) {
  hold_off_until_must_complete_exit();
  kill_state expected = kill_state::requested;
  if (self->kill.compare_exchange_strong(expected, kill_state::deferred)) {
    futex_wake(self->kill, wake_all);
  }
}

void on_control_signal(int, siginfo_t*, void* raw_context) {
  const int saved_errno = errno;
  platform_thread* self = current_thread_if_known();
  // Inside a busy section the section's end does the work.
  if (self != nullptr && self->busy.load() == 0) {
    const run_state state = self->state.load();
    if (state == run_state::blocked) {
      // A blocked thread is stopped already; only a kill concerns it.
      if (kill_outstanding(self)) {
        if (must_complete_depth() == 0) end_killed(self);
        defer_kill(self);
      }
    } else if (state != run_state::ended && control_pending(self)) {
      control_point(self);
    }
  }
  // A cancel that came while this handler ran found the handler, not the
  // blocking call it interrupted, which the kernel is about to restart.
  leave_cancelled_window(static_cast<ucontext_t*>(raw_context));
  errno = saved_errno;
}

}  // namespace

void control_point(platform_thread* self) {
  for (;;) {
    const std::uint32_t sequence = self->park_sequence.load();
    if (kill_outstanding(self)) {
      if (must_complete_depth() == 0) end_killed(self);
      defer_kill(self);
    }
    if (!must_stay_stopped(self)) {
      resume_running(self);
      // Looked at again now that the state reads running: a critical
      // section or suspension that began meanwhile found the thread parked
      // and sent no signal, so the thread must see it here.
      if (!must_stay_stopped(self)) {
        // This may be a signal handler's control point, run while the
        // thread slept in an outer one: that outer wait is restarted with
        // the sequence it read before, and the state now reads running, so
        // the end of a critical section would bump the sequence without
        // waking it.  Moving the sequence here makes the restarted wait
        // return at once and look again.
        self->park_sequence.fetch_add(1);
        return;
      }
    }
    if (self->state.exchange(run_state::parked) == run_state::stop_requested) {
      futex_wake(self->state, wake_all);
    }
    // The end of a critical section wakes only threads it finds parked: one
    // that ended meanwhile is seen here instead, and the loop goes round.
    if (critical_section_held_by_other(self) || self->suspend_count.load() != 0 ||
        kill_outstanding(self)) {
      futex_wait(self->park_sequence, sequence);
    }
  }
}

void enter_blocking(platform_thread* self) {
  if (self->blocking_depth.fetch_add(1) != 0) return;
  for (;;) {
    run_state seen = run_state::running;
    if (self->state.compare_exchange_strong(seen, run_state::blocked)) return;
    if (seen != run_state::stop_requested) return;
    // Somebody asked this thread to stop before it blocked: answer first.
    control_point(self);
  }
}

void leave_blocking(platform_thread* self) {
  if (self->blocking_depth.fetch_sub(1) != 1) return;
  run_state seen = run_state::blocked;
  self->state.compare_exchange_strong(seen, run_state::running);
  if (control_pending(self)) control_point(self);
}

// Raises the busy count by hand rather than through a busy section: an
// ending thread must not park on its way out.
void mark_ended(platform_thread* self) {
  end_thread_alarm(self);
  self->busy.fetch_add(1, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // A thread that ends inside its critical section ends the section too.
  if (critical_section_owner.load() == self->tid) end_critical_section();
  unlist_thread(self);
  if (self->state.exchange(run_state::ended) == run_state::stop_requested) {
    futex_wake(self->state, wake_all);
  }
  // Ended before the kill is reported done: a killer that returns finds the
  // thread ended.  Watchers count themselves in before they look, so either
  // they see the change or the count is seen here.
  self->ended.store(1);
  // A thread that never said it was finished is finished by its end.
  const bool finished_before = self->finished.exchange(1) != 0;
  const kill_state kill = self->kill.exchange(kill_state::done);
  if (self->end_watchers.load() != 0) {
    futex_wake(self->ended, wake_all);
    if (!finished_before) futex_wake(self->finished, wake_all);
    if (kill != kill_state::none) futex_wake(self->kill, wake_all);
  }
  // Senders that saw the thread alive finish before its host thread goes.
  for (std::uint32_t senders; (senders = self->signal_senders.load()) != 0;) {
    futex_wait(self->signal_senders, senders);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  self->busy.fetch_sub(1, std::memory_order_relaxed);
}

bool signal_thread(platform_thread* target, int host_signal) {
  target->signal_senders.fetch_add(1);
  const bool alive = target->state.load() != run_state::ended;
  if (alive) pthread_kill(target->host_thread, host_signal);
  if (target->signal_senders.fetch_sub(1) == 1) futex_wake(target->signal_senders, wake_all);
  return alive;
}

void install_control_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_control_signal;
  // Application calls interrupted by a stop go on afterwards as if nothing
  // had happened.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(thread_control_signal(), &action, nullptr);
}

}  // namespace platform
