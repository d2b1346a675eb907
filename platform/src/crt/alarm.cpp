// The C runtime's alarm, one per thread.  Each thread that arms an alarm
// gets a host timer of its own whose signal is aimed at that thread, so that
// one thread's alarm(0) (every thread's exit path makes one) cancels nothing
// that another thread armed.  The timers are made and changed with the
// kernel's calls directly: glibc keeps nothing for timers that signal a
// thread, and the end of a thread must be able to delete one from any
// context.
#include "crt/alarm.h"

#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <platform/crt.h>

#include "host/signal_numbers.h"

namespace platform {
namespace {

constexpr int crt_alarm_signal = 14;

int kernel_timer_of(std::int32_t stored) { return stored - 1; }

// The calling thread's timer, made on its first alarm; -1 when the host has
// no timer to give.
int own_timer(platform_thread* self) {
  const std::int32_t stored = self->alarm_timer.load();
  if (stored != 0) return kernel_timer_of(stored);
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = host_signal_of(crt_alarm_signal);
  // glibc names the target thread field only in its internal union.
  event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
  int timer = -1;
  if (syscall(SYS_timer_create, CLOCK_MONOTONIC, &event, &timer) != 0) return -1;
  self->alarm_timer.store(timer + 1);
  return timer;
}

unsigned whole_seconds_rounded_up(const timespec& left) {
  return static_cast<unsigned>(left.tv_sec) + (left.tv_nsec > 0 ? 1u : 0u);
}

}  // namespace

void end_thread_alarm(platform_thread* thread) {
  const std::int32_t stored = thread->alarm_timer.exchange(0);
  if (stored != 0) syscall(SYS_timer_delete, kernel_timer_of(stored));
}

void forget_thread_alarm_after_fork(platform_thread* thread) { thread->alarm_timer.store(0); }

}  // namespace platform

namespace crt {

unsigned alarm(unsigned seconds) {
  platform::platform_thread* self = platform::current_thread();
  // Cancelling where nothing was ever armed needs no timer.
  if (seconds == 0 && self->alarm_timer.load() == 0) return 0;
  const int saved_errno = errno;
  const int timer = platform::own_timer(self);
  if (timer < 0) {
    errno = saved_errno;
    return 0;
  }
  itimerspec wanted{};
  wanted.it_value.tv_sec = static_cast<time_t>(seconds);
  itimerspec previous{};
  syscall(SYS_timer_settime, timer, 0, &wanted, &previous);
  errno = saved_errno;
  return platform::whole_seconds_rounded_up(previous.it_value);
}

}  // namespace crt
