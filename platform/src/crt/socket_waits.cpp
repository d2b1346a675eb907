#include "crt/socket_waits.h"

#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <platform/socket_call_announce.h>
#include <platform/socket_cancel.h>

#include "host/cancel_window.h"
#include "host/host_signals.h"
#include "host/thread_control.h"
#include "host/thread_table.h"

namespace platform {
namespace {

// The stage bits, the cancelled bit and their patterns are shared with the
// window's assembly (cancel_window.h).
enum stage : std::uint64_t { idle = 0, announced = 1, in_call = 2, ended = 3 };
constexpr std::uint64_t stage_mask = 3;
constexpr std::uint64_t cancelled_bit = 4;
constexpr std::uint64_t status_mask = stage_mask | cancelled_bit;
constexpr int count_shift = 3;
constexpr std::uint64_t count_mask = (1u << (32 - count_shift)) - 1;
constexpr int handle_shift = 32;
static_assert(CANCEL_WINDOW_STAGE_MASK == status_mask);
static_assert(CANCEL_WINDOW_CANCELLED == (in_call | cancelled_bit));

constexpr std::uint64_t call_word(std::uint32_t count, stage s, std::uint32_t handle) {
  return (static_cast<std::uint64_t>(handle) << handle_shift) |
         ((count & count_mask) << count_shift) | s;
}
constexpr stage stage_of(std::uint64_t word) { return static_cast<stage>(word & stage_mask); }
constexpr bool is_cancelled(std::uint64_t word) { return (word & cancelled_bit) != 0; }
constexpr std::uint32_t handle_of(std::uint64_t word) {
  return static_cast<std::uint32_t>(word >> handle_shift);
}
constexpr std::uint32_t count_of(std::uint64_t word) {
  return static_cast<std::uint32_t>((word >> count_shift) & count_mask);
}
// Which call a word is about, whatever its status.
constexpr std::uint64_t call_of(std::uint64_t word) { return word & ~status_mask; }
constexpr std::uint64_t with_status(std::uint64_t word, std::uint64_t status) {
  return call_of(word) | status;
}

// The window reads the status from the word's low half.
const volatile std::uint32_t* status_word(platform_thread* self) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  return reinterpret_cast<const volatile std::uint32_t*>(&self->socket_call);
}

// Calls under way per handle (by its low bits), so that an unaimed
// SO_CANCEL on a handle that nobody uses answers at once instead of walking
// every thread.
constexpr std::uint32_t activity_slots = 1024;
std::atomic<std::uint32_t> calls_under_way[activity_slots];

std::atomic<std::uint32_t>& activity_of(std::uint32_t handle) {
  return calls_under_way[handle % activity_slots];
}

// The call the thread's SO_CANCEL calls are aimed at, if any: set around a
// signal sender's call of SO_CANCEL.  Initial-exec, so a signal handler
// reads it without the loader.
constinit thread_local socket_cancel_aim current_aim
    __attribute__((tls_model("initial-exec"))) = {0, 0};

// A call that a cancel reached before it started may still complete at
// once; it is cut short only once it has been seen waiting in the host
// call.  A timer of the call's own looks this often.
constexpr long grace_nanoseconds = 1'000'000;

bool waiting_in_host_call(const ucontext_t* context) {
  const std::uintptr_t at = interrupted_at(context);
  // Rewound to the system call for a restart: the call had been waiting.
  if (at == reinterpret_cast<std::uintptr_t>(cancel_window_syscall)) return true;
  return at == reinterpret_cast<std::uintptr_t>(cancel_window_end) &&
         syscall_answer(context) == -EINTR;
}

// The timer's tick for a call that was asked not to wait: it cancels that
// call once it waits in the host call.  Not there yet, or done already, the
// tick does nothing and the next one looks again.
void look_at_asked_call(platform_thread* self, const siginfo_t* info, const ucontext_t* context) {
  std::uint64_t word = self->socket_call.load();
  if (count_of(word) != static_cast<std::uint32_t>(info->si_value.sival_int)) return;
  if (stage_of(word) != in_call || is_cancelled(word)) return;
  if (!waiting_in_host_call(context)) return;
  self->socket_call.compare_exchange_strong(word, word | cancelled_bit);
}

// SA_RESTART: the signal of a cancel that came too late finds the thread
// past its call, and must not cut short whatever the thread does next.
void on_cancel_signal(int, siginfo_t* info, void* raw_context) {
  platform_thread* self = current_thread_if_known();
  if (self == nullptr) return;
  auto* context = static_cast<ucontext_t*>(raw_context);
  if (info->si_code == SI_TIMER) look_at_asked_call(self, info, context);
  leave_cancelled_window(context);
}

__attribute__((constructor)) void install_cancel_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_cancel_signal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(socket_cancel_signal(), &action, nullptr);
}

// Every thread that has made a handle or socket call, newest first; records
// are never freed, so SO_CANCEL walks it without a lock, also from a signal
// handler.
std::atomic<platform_thread*> socket_callers{nullptr};

// On a thread's first call: the cancel signal must reach it, whatever mask
// it started with; and the thread joins the callers.
void prepare_first_call(platform_thread* self) {
  if (self->cancel_signal_ready) return;
  sigset_t just_cancel;
  sigemptyset(&just_cancel);
  sigaddset(&just_cancel, socket_cancel_signal());
  pthread_sigmask(SIG_UNBLOCK, &just_cancel, nullptr);
  self->cancel_signal_ready = true;
  platform_thread* head = socket_callers.load();
  do {
    self->next_socket_caller = head;
  } while (!socket_callers.compare_exchange_weak(head, self));
}

// Changes the status of the thread's own word, against cancels that may
// change it at the same moment.
template <typename Change>
std::uint64_t change_own_word(platform_thread* self, Change change) {
  std::uint64_t word = self->socket_call.load();
  while (!self->socket_call.compare_exchange_weak(word, change(word))) {
  }
  return word;
}

// A call under way, from the moment the host call may start.
struct started_call {
  std::uint64_t previous;  // what to put back for a call nobody announced
  bool announced;
  bool asked;  // a cancel reached the announcement first
};

started_call start_call(platform_thread* self, std::uint32_t handle) {
  const std::uint64_t word = self->socket_call.load();
  if (stage_of(word) == announced && handle_of(word) == handle) {
    const std::uint64_t before =
        change_own_word(self, [](std::uint64_t w) { return with_status(w, in_call); });
    return {0, true, is_cancelled(before)};
  }
  activity_of(handle).fetch_add(1);
  self->socket_call.store(call_word(++self->socket_call_count, in_call, handle));
  return {word, false, false};
}

// The host call answered: a cancel it took up as EINTR is used; one that it
// answered past (an asked call that completed at once, a cancel that came
// as the call completed) keeps the cancelled bit for the library to see.
long end_call(platform_thread* self, std::uint32_t handle, const started_call& call, long answer) {
  if (!call.announced) {
    self->socket_call.exchange(call.previous);
    activity_of(handle).fetch_sub(1);
    return answer;
  }
  const bool kept_result = answer != -EINTR;
  change_own_word(self, [&call, kept_result](std::uint64_t w) {
    const bool unused_cancel = (call.asked || is_cancelled(w)) && kept_result;
    return with_status(w, ended | (unused_cancel ? cancelled_bit : 0));
  });
  return answer;
}

long host_call_in_window(platform_thread* self, const blocking_syscall& call) {
  const long* a = call.arguments;
  blocking_wait blocked(self);
  return cancellable_syscall(status_word(self), call.number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// The host call, again after an interruption that was no cancel (a C
// runtime signal, a stop), as the host's call goes on after SA_RESTART.
long call_until_answered(platform_thread* self, const blocking_syscall& call) {
  for (;;) {
    const long answer = host_call_in_window(self, call);
    if (answer != -EINTR || is_cancelled(self->socket_call.load())) return answer;
  }
}

// The guard of an asked call: a timer that sends this thread the cancel
// signal until the call is over.
struct asked_call_timer {
  timer_t timer{};
  bool armed = false;

  explicit asked_call_timer(platform_thread* self) {
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = socket_cancel_signal();
    event.sigev_value.sival_int = static_cast<int>(count_of(self->socket_call.load()));
    event._sigev_un._tid = gettid();
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return;
    itimerspec ticks{};
    ticks.it_value.tv_nsec = grace_nanoseconds;
    ticks.it_interval.tv_nsec = grace_nanoseconds;
    armed = timer_settime(timer, 0, &ticks, nullptr) == 0;
    if (!armed) timer_delete(timer);
  }
  ~asked_call_timer() {
    if (armed) timer_delete(timer);
  }
  asked_call_timer(const asked_call_timer&) = delete;
  asked_call_timer& operator=(const asked_call_timer&) = delete;
};

// A cancel that found the call announced asked it not to wait.  A socket
// transfer is tried once without waiting: what it answers at once stands,
// and "it would wait" is EINTR.  Any other call makes the host call, which
// completes if it can, and is cancelled once it waits.
long asked_call(platform_thread* self, const blocking_syscall& call) {
  if (call.flags_argument >= 0) {
    blocking_syscall at_once = call;
    at_once.arguments[call.flags_argument] |= MSG_DONTWAIT;
    const long answer = host_call_in_window(self, at_once);
    return answer == -EAGAIN ? -EINTR : answer;
  }
  asked_call_timer guard(self);
  if (!guard.armed) return -EINTR;
  return call_until_answered(self, call);
}

// Cancels the thread's call when its word is still about that call.  0 when
// the call was cancelled (or had been already), 1 when it is over or never
// was.
std::int32_t cancel_call(platform_thread* thread, std::uint64_t call) {
  std::uint64_t word = thread->socket_call.load();
  while (call_of(word) == call_of(call)) {
    const stage now = stage_of(word);
    if (now != announced && now != in_call) return 1;
    if (is_cancelled(word)) return 0;
    if (thread->socket_call.compare_exchange_weak(word, word | cancelled_bit)) {
      // Sent to the caller itself too (from a signal handler): its handler
      // or the one it interrupted sees the window.
      if (now == in_call) signal_thread(thread, socket_cancel_signal());
      return 0;
    }
  }
  return 1;
}

std::int32_t cancel_every_call_on(std::uint32_t handle) {
  std::int32_t answer = 1;
  if (activity_of(handle).load() == 0) return answer;
  for (platform_thread* thread = socket_callers.load(); thread != nullptr;
       thread = thread->next_socket_caller) {
    const std::uint64_t word = thread->socket_call.load();
    if (handle_of(word) == handle && cancel_call(thread, word) == 0) answer = 0;
  }
  return answer;
}

}  // namespace

long run_cancellable(int handle, const blocking_syscall& call) {
  platform_thread* self = current_thread();
  prepare_first_call(self);
  const auto handle_word = static_cast<std::uint32_t>(handle);
  const started_call started = start_call(self, handle_word);
  const long answer = started.asked ? asked_call(self, call) : call_until_answered(self, call);
  return end_call(self, handle_word, started, answer);
}

std::int32_t cancel_socket_calls(std::uint32_t handle) {
  const socket_cancel_aim aim = current_aim;
  if (aim.tid == 0) return cancel_every_call_on(handle);
  platform_thread* target = find_thread(aim.tid);
  if (target == nullptr || handle_of(aim.call) != handle) return 1;
  return cancel_call(target, aim.call);
}

void leave_cancelled_window(ucontext_t* context) {
  platform_thread* self = current_thread_if_known();
  if (self == nullptr || !inside_cancel_window(interrupted_at(context))) return;
  const std::uint64_t word = self->socket_call.load();
  if (stage_of(word) == in_call && is_cancelled(word)) resume_at(context, cancel_window_exit);
}

}  // namespace platform

namespace platform {

std::int32_t so_cancel(std::uint32_t handle) { return cancel_socket_calls(handle); }

socket_cancel_aim aim_socket_cancel(socket_cancel_aim aim) {
  const socket_cancel_aim before = current_aim;
  current_aim = aim;
  return before;
}

announced_socket_call announce_socket_call(int handle) {
  platform_thread* self = current_thread();
  prepare_first_call(self);
  const auto handle_word = static_cast<std::uint32_t>(handle);
  activity_of(handle_word).fetch_add(1);
  const std::uint64_t announced_word = call_word(++self->socket_call_count, announced, handle_word);
  return {self->socket_call.exchange(announced_word), announced_word};
}

// The word goes back to what it was before the announcement, so that the
// call a signal handler's own call interrupted finds its word again.
bool withdraw_socket_call(const announced_socket_call& call) {
  platform_thread* self = current_thread();
  std::uint64_t word = self->socket_call.load();
  while (call_of(word) == call_of(call.announced)) {
    if (self->socket_call.compare_exchange_weak(word, call.previous)) {
      activity_of(handle_of(call.announced)).fetch_sub(1);
      return is_cancelled(word);
    }
  }
  return false;
}

}  // namespace platform
