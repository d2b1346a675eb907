#include "os2/file_lock_wait.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <platform/os2.h>

#include "host/host_signals.h"

namespace platform {
namespace {

constexpr long nanoseconds_per_millisecond = 1'000'000;
constexpr long milliseconds_per_second = 1'000;
// After its first expiry the timer goes on firing at this interval.  A
// thread that is preempted between arming the timer and entering the wait
// can take the first expiry before it blocks; without a second one its wait
// would have no end.
constexpr long refire_nanoseconds = 10 * nanoseconds_per_millisecond;

std::once_flag handler_installed;

// The timer's signal carries the address of the waiting call's flag.  Only
// a timer made below sends with SI_TIMER and this signal, and none outlives
// its call, so the address is always live.
void on_lock_timer(int, siginfo_t* info, void*) {
  if (info->si_code != SI_TIMER) return;
  *static_cast<volatile sig_atomic_t*>(info->si_value.sival_ptr) = 1;
}

// No SA_RESTART: the point of the signal is to end the wait with EINTR.
void install_handler() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = on_lock_timer;
  action.sa_flags = SA_SIGINFO;
  sigaction(file_lock_timer_signal(), &action, nullptr);
}

timespec from_milliseconds(unsigned ms) {
  timespec span{};
  span.tv_sec = static_cast<time_t>(ms / milliseconds_per_second);
  span.tv_nsec = static_cast<long>(ms % milliseconds_per_second) * nanoseconds_per_millisecond;
  return span;
}

bool arm_timer(timer_t* timer, volatile sig_atomic_t* fired, unsigned timeout_ms) {
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = file_lock_timer_signal();
  event.sigev_value.sival_ptr = const_cast<sig_atomic_t*>(fired);
  event._sigev_un._tid = gettid();
  if (timer_create(CLOCK_MONOTONIC, &event, timer) != 0) return false;
  itimerspec when{};
  when.it_value = from_milliseconds(timeout_ms);
  when.it_interval.tv_nsec = refire_nanoseconds;
  if (timer_settime(*timer, 0, &when, nullptr) != 0) {
    timer_delete(*timer);
    return false;
  }
  return true;
}

// valgrind puts its own preload libraries in front of the program's.
constexpr const char* valgrind_preload_mark = "/vgpreload_";
// Between two tries of a polled wait: short beside the one-second slices of
// the library's waiting requests, long beside a try under valgrind.
constexpr long poll_interval_nanoseconds = 10 * nanoseconds_per_millisecond;

bool runs_under_valgrind() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, valgrind_preload_mark) != nullptr;
}

// The lock tried again and again with the command that does not wait, with
// a sleep between the tries that a signal ends as it ends the host's wait.
int poll_for_host_lock(int fd, struct flock* request, unsigned timeout_ms) {
  using clock = std::chrono::steady_clock;
  const bool forever = timeout_ms == os2::SEM_INDEFINITE_WAIT;
  const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, request) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES) return -1;
    if (!forever && clock::now() >= deadline) {
      errno = ETIMEDOUT;
      return -1;
    }
    const timespec pause{0, poll_interval_nanoseconds};
    if (nanosleep(&pause, nullptr) != 0 && errno == EINTR) return -1;
  }
}

}  // namespace

bool host_lock_wait_stalls_process() {
  static const bool stalls = runs_under_valgrind();
  return stalls;
}

int wait_for_host_lock(int fd, struct flock* request, unsigned timeout_ms) {
  if (host_lock_wait_stalls_process()) return poll_for_host_lock(fd, request, timeout_ms);
  std::call_once(handler_installed, install_handler);
  sigset_t timer_signal;
  sigemptyset(&timer_signal);
  sigaddset(&timer_signal, file_lock_timer_signal());
  sigset_t before;
  pthread_sigmask(SIG_UNBLOCK, &timer_signal, &before);

  volatile sig_atomic_t fired = 0;
  timer_t timer;
  int result = -1;
  int error = ENOLCK;
  if (arm_timer(&timer, &fired, timeout_ms)) {
    result = fcntl(fd, F_OFD_SETLKW, request);
    error = errno;
    // An expiry still queued for this thread is delivered on the way out of
    // this call, while the signal is unblocked: nothing of the timer
    // outlives the wait.
    timer_delete(timer);
    if (result != 0 && error == EINTR && fired != 0) error = ETIMEDOUT;
  }
  // Only the timer's signal is put back: the rest of the mask may have been
  // changed meanwhile by the C runtime's signal handling.
  if (sigismember(&before, file_lock_timer_signal()) == 1) {
    pthread_sigmask(SIG_BLOCK, &timer_signal, nullptr);
  }
  if (result != 0) errno = error;
  return result;
}

}  // namespace platform
