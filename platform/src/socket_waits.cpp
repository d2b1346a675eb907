#include "socket_waits.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

#include <platform/socket_call_announce.h>
#include <platform/socket_cancel.h>

#include "host_signals.h"
#include "thread_control.h"
#include "thread_table.h"

namespace platform {
namespace {

enum class phase : std::uint64_t {
  idle = 0,
  busy = 1,
  busy_asked = 2,
  waiting = 3,
  cancelled = 4,
  announced = 5,
  cancelled_announced = 6,
};

constexpr int phase_shift = 32;
constexpr int count_shift = 35;
constexpr std::uint64_t handle_mask = 0xFFFFFFFFu;
constexpr std::uint64_t phase_mask = 0x7;

constexpr std::uint64_t call_word(std::uint64_t count, phase p, std::uint32_t handle) {
  return (count << count_shift) | (static_cast<std::uint64_t>(p) << phase_shift) | handle;
}
constexpr phase phase_of(std::uint64_t word) {
  return static_cast<phase>((word >> phase_shift) & phase_mask);
}
constexpr std::uint32_t handle_of(std::uint64_t word) {
  return static_cast<std::uint32_t>(word & handle_mask);
}
constexpr std::uint64_t with_phase(std::uint64_t word, phase p) {
  return (word & ~(phase_mask << phase_shift)) | (static_cast<std::uint64_t>(p) << phase_shift);
}
constexpr bool still_announced(std::uint64_t word) {
  return phase_of(word) == phase::announced || phase_of(word) == phase::cancelled_announced;
}

// Calls under way per handle (by its low bits), so that SO_CANCEL on a
// handle that nobody uses answers at once instead of walking every thread.
constexpr std::uint32_t activity_slots = 1024;
std::atomic<std::uint32_t> calls_under_way[activity_slots];

std::atomic<std::uint32_t>& activity_of(std::uint32_t handle) {
  return calls_under_way[handle % activity_slots];
}

void on_cancel_signal(int) {}

// Installed before any thread can be sent the signal.
__attribute__((constructor)) void install_cancel_handler() {
  struct sigaction action {};
  action.sa_handler = on_cancel_signal;
  sigemptyset(&action.sa_mask);
  sigaction(socket_cancel_signal(), &action, nullptr);
  sigset_t just_cancel;
  sigemptyset(&just_cancel);
  sigaddset(&just_cancel, socket_cancel_signal());
  pthread_sigmask(SIG_BLOCK, &just_cancel, nullptr);
}

// Every thread that has made a handle or socket call, newest first; records
// are never freed, so SO_CANCEL walks it without a lock, also from a signal
// handler.
std::atomic<platform_thread*> socket_callers{nullptr};

// On a thread's first call: threads inherit the blocked cancel signal from
// the thread that made them, but one that the platform met some other way
// gets it here; and the thread joins the callers.
void prepare_first_call(platform_thread* self) {
  if (self->cancel_signal_blocked) return;
  sigset_t just_cancel;
  sigemptyset(&just_cancel);
  sigaddset(&just_cancel, socket_cancel_signal());
  pthread_sigmask(SIG_BLOCK, &just_cancel, nullptr);
  self->cancel_signal_blocked = true;
  platform_thread* head = socket_callers.load();
  do {
    self->next_socket_caller = head;
  } while (!socket_callers.compare_exchange_weak(head, self));
}

bool made_non_blocking(int handle) {
  const int flags = fcntl(handle, F_GETFL);
  return flags != -1 && (flags & O_NONBLOCK) != 0;
}

// Waits until the handle is ready or something interrupts: the cancel
// signal, a C runtime signal, a stop.  Which of them it was does not matter:
// the caller's word says whether the call was cancelled.
void wait_until_ready(platform_thread* self, int handle, short events) {
  sigset_t during_wait;
  pthread_sigmask(SIG_BLOCK, nullptr, &during_wait);
  sigdelset(&during_wait, socket_cancel_signal());
  pollfd watched{handle, events, 0};
  blocking_wait blocked(self);
  ppoll(&watched, 1, nullptr, &during_wait);
}

// The activity is given back for the handle the call was made on: a signal
// handler's own call, nested inside this one, may have left its word here.
long end_call(platform_thread* self, std::uint32_t handle, long result, int host_error) {
  self->socket_call.exchange(
      with_phase(self->socket_call.load(std::memory_order_relaxed), phase::idle));
  activity_of(handle).fetch_sub(1);
  errno = host_error;
  return result;
}

// The call word in its busy phase: the caller's announcement of this call,
// taken up, or a fresh word for a call that nobody announced.  False when a
// cancel reached the announcement first.
bool start_call(platform_thread* self, std::uint32_t handle, std::uint64_t& busy) {
  std::uint64_t word = self->socket_call.load();
  if (phase_of(word) == phase::announced && handle_of(word) == handle) {
    busy = with_phase(word, phase::busy);
    // Only a cancel changes an announcement, and only to cancelled.
    return self->socket_call.compare_exchange_strong(word, busy);
  }
  if (phase_of(word) == phase::cancelled_announced && handle_of(word) == handle) return false;
  activity_of(handle).fetch_add(1);
  busy = call_word(++self->socket_call_count, phase::busy, handle);
  self->socket_call.store(busy);
  return true;
}

}  // namespace

long run_cancellable(int handle, const socket_transfer& transfer) {
  platform_thread* self = current_thread();
  prepare_first_call(self);
  const auto handle_word = static_cast<std::uint32_t>(handle);
  std::uint64_t busy = 0;
  if (!start_call(self, handle_word, busy)) return end_call(self, handle_word, -1, EINTR);

  bool checked_blocking_mode = false;
  for (;;) {
    const long result = transfer.attempt(transfer.arguments);
    if (result != -1 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      return end_call(self, handle_word, result, errno);
    }
    if (!checked_blocking_mode) {
      if (transfer.honour_non_blocking && made_non_blocking(handle)) {
        return end_call(self, handle_word, -1, EAGAIN);
      }
      checked_blocking_mode = true;
    }
    // A cancel asked for during the transfer keeps the call from waiting.
    std::uint64_t expected = busy;
    const std::uint64_t waiting = with_phase(busy, phase::waiting);
    if (!self->socket_call.compare_exchange_strong(expected, waiting)) {
      return end_call(self, handle_word, -1, EINTR);
    }
    wait_until_ready(self, handle, transfer.ready_events);
    expected = waiting;
    if (!self->socket_call.compare_exchange_strong(expected, busy)) {
      return end_call(self, handle_word, -1, EINTR);
    }
  }
}

std::int32_t cancel_socket_calls(std::uint32_t handle) {
  constexpr std::int32_t nothing_waited = 1;
  if (activity_of(handle).load() == 0) return nothing_waited;
  std::int32_t answer = nothing_waited;
  for (platform_thread* thread = socket_callers.load(); thread != nullptr;
       thread = thread->next_socket_caller) {
    std::uint64_t word = thread->socket_call.load();
    while (handle_of(word) == handle) {
      const phase now = phase_of(word);
      if (now == phase::waiting) {
        if (thread->socket_call.compare_exchange_weak(word, with_phase(word, phase::cancelled))) {
          // Sent to the caller itself too (from a signal handler): the
          // signal is blocked until its wait, and ends that wait at once.
          signal_thread(thread, socket_cancel_signal());
          answer = 0;
          break;
        }
      } else if (now == phase::announced) {
        // The call has not started: it sees this before it could wait.
        if (thread->socket_call.compare_exchange_weak(
                word, with_phase(word, phase::cancelled_announced))) {
          answer = 0;
          break;
        }
      } else if (now == phase::cancelled || now == phase::cancelled_announced) {
        answer = 0;
        break;
      } else if (now == phase::busy) {
        if (thread->socket_call.compare_exchange_weak(word, with_phase(word, phase::busy_asked))) {
          break;
        }
      } else {
        break;
      }
    }
  }
  return answer;
}

}  // namespace platform

namespace platform {

std::int32_t so_cancel(std::uint32_t handle) { return cancel_socket_calls(handle); }

announced_socket_call announce_socket_call(int handle) {
  platform_thread* self = current_thread();
  prepare_first_call(self);
  const auto handle_word = static_cast<std::uint32_t>(handle);
  activity_of(handle_word).fetch_add(1);
  const std::uint64_t announced =
      call_word(++self->socket_call_count, phase::announced, handle_word);
  return {self->socket_call.exchange(announced), announced};
}

// An announcement that the call took up was ended by the call.  One that it
// did not is ended here.  A call that a signal handler announced inside the
// announcement of the call it interrupted gives that one back, so that a
// cancel of the outer call already answered still ends it.
bool withdraw_socket_call(const announced_socket_call& call) {
  platform_thread* self = current_thread();
  const std::uint64_t restored =
      still_announced(call.previous) ? call.previous : with_phase(call.announced, phase::idle);
  std::uint64_t word = self->socket_call.load();
  for (;;) {
    if (word == call.announced || word == with_phase(call.announced, phase::cancelled_announced)) {
      if (self->socket_call.compare_exchange_weak(word, restored)) {
        activity_of(handle_of(call.announced)).fetch_sub(1);
        return phase_of(word) == phase::cancelled_announced;
      }
    } else {
      if (word == with_phase(call.announced, phase::idle) && still_announced(call.previous)) {
        self->socket_call.compare_exchange_strong(word, call.previous);
      }
      return false;
    }
  }
}

}  // namespace platform
