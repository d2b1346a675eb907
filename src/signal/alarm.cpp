// alarm: one alarm per thread, kept by a timer thread that sleeps until the
// earliest deadline and sends SIGALRM to the thread whose alarm is due.
//
// alarm_list holds the records with an armed alarm in ascending order of
// alarm_time, equal deadlines in the order they were armed.  Invariant,
// under alarm_mutex: a record is in the list exactly when its alarm_time is
// non-zero.
#include <atomic>
#include <cstdint>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/fork_child.h"
#include "core/thread_calls.h"
#include "core/thread_record.h"
#include "core/wait_hooks.h"
#include "export.h"
#include "signal/signal_calls.h"
#include "signal/signal_state.h"

namespace tarnwell {
namespace {

constexpr std::int64_t MS_PER_SECOND = 1000;
constexpr std::int64_t LATEST_DEADLINE = INT32_MAX;
constexpr std::int64_t LONGEST_TIMED_SLEEP_MS = os2::SEM_INDEFINITE_WAIT - 1;

// 0 until the first alarm call; then alarm_mutex, alarm_event and the timer
// thread live as long as the process.
constinit std::atomic<os2::HMTX> alarm_mutex{0};
constinit std::atomic<os2::HEV> alarm_event{0};
// Guarded by alarm_mutex.
constinit tw_pthread_t alarm_thread = nullptr;
constinit thread_record* alarm_list = nullptr;

std::int32_t now_in_seconds() { return static_cast<std::int32_t>(crt::time()); }

[[noreturn]] void* alarm_thread_main(void*);

// Starts the timer thread unless it runs already; under alarm_mutex.  A
// failed start is tried again by the next alarm call: alarms armed
// meanwhile stay in the list and fire once it runs.
void ensure_timer_thread() {
  if (alarm_thread == nullptr) thread_create(&alarm_thread, nullptr, alarm_thread_main, nullptr);
}

constinit std::atomic<std::uint32_t> child_mend_registered{0};

// The child of a fork has no timer thread, may find alarm_mutex held by a
// thread it does not have, and starts with no alarm armed, as after the
// host's fork: the next alarm call there makes the facility anew (the old
// semaphores stay unused).  The list's other records are of threads that
// are gone.
void start_child_without_alarms() {
  alarm_mutex.store(0, std::memory_order_relaxed);
  alarm_event.store(0, std::memory_order_relaxed);
  alarm_thread = nullptr;
  alarm_list = nullptr;
  if (thread_record* self = current_record()) {
    self->alarm_next = nullptr;
    self->alarm_time = 0;
  }
}

// The first use of the process makes the two semaphores; two threads may
// get here together.  Each makes its own pair, with the mutex owned, and
// only the one that publishes its mutex keeps its pair: the other gives its
// own back and queues for the winner's, which is held until the winner's
// whole call is done, so the event is in place by then.
bool make_alarm_semaphores() {
  mend_in_every_fork_child(child_mend_registered, start_child_without_alarms);
  os2::HEV event = 0;
  if (os2::DosCreateEventSem(nullptr, &event, os2::DCE_POSTONE, 0) != os2::NO_ERROR) return false;
  os2::HMTX mutex = 0;
  if (os2::DosCreateMutexSem(nullptr, &mutex, 0, 1) != os2::NO_ERROR) {
    os2::DosCloseEventSem(event);
    return false;
  }
  os2::HMTX published = 0;
  if (alarm_mutex.compare_exchange_strong(published, mutex, std::memory_order_acq_rel)) {
    alarm_event.store(event, std::memory_order_release);
    return true;
  }
  os2::DosReleaseMutexSem(mutex);
  os2::DosCloseMutexSem(mutex);
  os2::DosCloseEventSem(event);
  return request_mutex_semaphore(published, os2::SEM_INDEFINITE_WAIT) == os2::NO_ERROR;
}

// Takes alarm_mutex, making the timer facility on first use.  False only
// when its semaphores cannot be made: the call then arms nothing.
bool take_alarm_mutex() {
  const os2::HMTX mutex = alarm_mutex.load(std::memory_order_acquire);
  const bool held = mutex != 0
                        ? request_mutex_semaphore(mutex, os2::SEM_INDEFINITE_WAIT) == os2::NO_ERROR
                        : make_alarm_semaphores();
  if (held) ensure_timer_thread();
  return held;
}

// Takes record out of the list; true when it was the head.
bool unlink_alarm(thread_record* record) {
  if (alarm_list == record) {
    alarm_list = record->alarm_next;
    return true;
  }
  for (thread_record* before = alarm_list; before != nullptr; before = before->alarm_next) {
    if (before->alarm_next == record) {
      before->alarm_next = record->alarm_next;
      break;
    }
  }
  return false;
}

// Puts record in deadline order, behind every alarm due no later; true when
// it became the head.
bool link_alarm(thread_record* record, std::int32_t deadline) {
  record->alarm_time = deadline;
  if (alarm_list == nullptr || alarm_list->alarm_time > deadline) {
    record->alarm_next = alarm_list;
    alarm_list = record;
    return true;
  }
  thread_record* before = alarm_list;
  while (before->alarm_next != nullptr && before->alarm_next->alarm_time <= deadline) {
    before = before->alarm_next;
  }
  record->alarm_next = before->alarm_next;
  before->alarm_next = record;
  return false;
}

// The deadline secs from now; one past what alarm_time can hold is clamped
// to the latest second it can name rather than wrapped into the past.
std::int32_t deadline_after(std::int32_t now, unsigned secs) {
  const std::int64_t deadline = static_cast<std::int64_t>(now) + secs;
  return static_cast<std::int32_t>(deadline > LATEST_DEADLINE ? LATEST_DEADLINE : deadline);
}

unsigned rearm(thread_record* self, unsigned secs, bool* head_changed) {
  const std::int32_t now = now_in_seconds();
  const std::int32_t old = self->alarm_time;
  const unsigned left = old > now ? static_cast<unsigned>(old - now) : 0;
  if (old != 0) {
    *head_changed = unlink_alarm(self);
    self->alarm_next = nullptr;
    self->alarm_time = 0;
  }
  if (secs != 0 && link_alarm(self, deadline_after(now, secs))) *head_changed = true;
  return left;
}

// Sends SIGALRM to every record that is due; answers how long the timer
// thread may sleep.  Under alarm_mutex.  An alarm of a thread that has
// ended finds no live thread and is dropped.
std::uint32_t fire_due_alarms() {
  const std::int32_t now = now_in_seconds();
  while (alarm_list != nullptr && alarm_list->alarm_time <= now) {
    thread_record* due = alarm_list;
    alarm_list = due->alarm_next;
    due->alarm_next = nullptr;
    due->alarm_time = 0;
    kill_thread(due, SIGNAL_ALRM);
  }
  if (alarm_list == nullptr) return os2::SEM_INDEFINITE_WAIT;
  const std::int64_t sleep_ms =
      (static_cast<std::int64_t>(alarm_list->alarm_time) - now) * MS_PER_SECOND;
  // A far deadline is reached in several sleeps.
  return static_cast<std::uint32_t>(sleep_ms > LONGEST_TIMED_SLEEP_MS ? LONGEST_TIMED_SLEEP_MS
                                                                      : sleep_ms);
}

void* alarm_thread_main(void*) {
  thread_record* self = tarnwell::self();
  const os2::HEV event = alarm_event.load(std::memory_order_acquire);
  const os2::HMTX mutex = alarm_mutex.load(std::memory_order_acquire);
  for (;;) {
    request_mutex_semaphore(mutex, os2::SEM_INDEFINITE_WAIT);
    const std::uint32_t sleep_ms = fire_due_alarms();
    os2::DosReleaseMutexSem(mutex);
    self->wait_object.store(event, std::memory_order_relaxed);
    self->state.store(THREAD_SLEEP_WAIT, std::memory_order_release);
    wait_event_semaphore(event, sleep_ms);
    self->state.store(THREAD_RUNNING, std::memory_order_release);
  }
}

}  // namespace

unsigned arm_alarm(unsigned secs) {
  thread_record* self = tarnwell::self();
  if (!take_alarm_mutex()) return 0;
  bool head_changed = false;
  const unsigned left = rearm(self, secs, &head_changed);
  const os2::HEV event = alarm_event.load(std::memory_order_relaxed);
  os2::DosReleaseMutexSem(alarm_mutex.load(std::memory_order_relaxed));
  // The timer thread works its sleep out again whenever the head changes.
  if (head_changed) os2::DosPostEventSem(event);
  return left;
}

}  // namespace tarnwell

extern "C" unsigned tarnwell_alarm(unsigned secs) { return tarnwell::arm_alarm(secs); }
TARNWELL_ALIAS(tarnwell_alarm, _alarm);
TARNWELL_ALIAS(tarnwell_alarm, __alarm);
