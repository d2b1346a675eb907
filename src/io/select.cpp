// select: the caller waits on a private event semaphore, which either its
// polling thread (with a result) or a signal sender posts.
#include <new>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/errno_result.h"
#include "export.h"
#include "io/interruptible_wait.h"
#include "io/select_request.h"

namespace tarnwell {
namespace {

constexpr unsigned POLL_THREAD_STACK_SIZE = 65536;
constexpr os2::ULONG SHORTEST_SLEEP_MS = 1;
constexpr int YIELDS_BEFORE_SLEEPING = 64;
constexpr std::int64_t MS_PER_SECOND = 1000;
constexpr std::int64_t US_PER_MS = 1000;

// The wait time of a time-out, in milliseconds; false for a negative one,
// which has no sound meaning (as a 32-bit wait time it would read as no
// limit).
bool wait_time_of(const struct ::timeval* timeout, std::uint32_t* wait_ms) {
  if (timeout == nullptr) {
    *wait_ms = os2::SEM_INDEFINITE_WAIT;
    return true;
  }
  crt::time_interval interval;
  crt::read_timeval(timeout, &interval);
  if (interval.seconds < 0 || interval.microseconds < 0) return false;
  // Seconds large enough to overflow the product are clamped, not wrapped.
  constexpr std::int64_t longest_seconds = LONGEST_TIMED_WAIT / MS_PER_SECOND + 1;
  const std::int64_t seconds =
      interval.seconds > longest_seconds ? longest_seconds : interval.seconds;
  *wait_ms = clamped_wait_ms(
      static_cast<std::uint64_t>(seconds * MS_PER_SECOND + interval.microseconds / US_PER_MS));
  return true;
}

void copy_set(crt::handle_set& to, const crt::handle_set* from) {
  if (from != nullptr) crt::memcpy(&to, from, sizeof to);
}

select_request* make_request(int handle_count, crt::handle_set* read_set,
                             crt::handle_set* write_set, crt::handle_set* except_set,
                             const struct ::timeval* timeout) {
  void* block = crt::malloc(sizeof(select_request));
  if (block == nullptr) return nullptr;
  auto* request = new (block) select_request{};
  request->handle_count = handle_count;
  request->has_read_set = read_set != nullptr;
  request->read_set = read_set;
  request->has_write_set = write_set != nullptr;
  request->write_set = write_set;
  request->has_except_set = except_set != nullptr;
  request->except_set = except_set;
  copy_set(request->asked_read, read_set);
  copy_set(request->asked_write, write_set);
  copy_set(request->asked_except, except_set);
  if (timeout != nullptr) {
    crt::time_interval interval;
    crt::read_timeval(timeout, &interval);
    request->has_timeout = 1;
    request->timeout_seconds = interval.seconds;
    request->timeout_microseconds = interval.microseconds;
  }
  request->status.store(SELECT_POLLING, std::memory_order_relaxed);
  return request;
}

// After the wait: the polling thread's result if it has one, else the
// request is abandoned to it.
int take_result(select_request* request) {
  request->event.store(0, std::memory_order_relaxed);
  if (claim_request(request, SELECT_ABANDONED)) return fail_with(crt::err::timedout);
  // The polling thread is publishing: it posted the event just before its
  // last store, so it is a few instructions from done.  Yielding first
  // saves the millisecond that a sleep would add to nearly every call.
  for (int tries = 0; request->status.load(std::memory_order_acquire) != SELECT_FINISHED; ++tries) {
    os2::DosSleep(tries < YIELDS_BEFORE_SLEEPING ? 0 : SHORTEST_SLEEP_MS);
  }
  const int result = request->result;
  if (request->error != 0) crt::set_errno(request->error);
  crt::free(request);
  return result;
}

int wait_for_ready_handles(thread_record* self, int handle_count, crt::handle_set* read_set,
                           crt::handle_set* write_set, crt::handle_set* except_set,
                           const struct ::timeval* timeout) {
  // The C runtime refuses a count that no set can hold, but only once the
  // polling thread asks it: a short time-out would often end the wait
  // first and turn the caller's mistake into a time-out.
  if (handle_count < 0 || handle_count > crt::handle_set_limit) return fail_with(crt::err::inval);
  std::uint32_t wait_ms = 0;
  if (!wait_time_of(timeout, &wait_ms)) return fail_with(crt::err::inval);
  select_request* request = make_request(handle_count, read_set, write_set, except_set, timeout);
  if (request == nullptr) return fail_with(crt::err::nomem);
  os2::HEV event = 0;
  // Without its semaphore nothing could end the wait: no polling thread is
  // started, and the caller learns that a resource ran short.
  // Post-one, so that a post which turns out to be neither the polling
  // thread's nor a signal is used up and the wait can go on.
  if (os2::DosCreateEventSem(nullptr, &event, os2::DCE_POSTONE, 0) != os2::NO_ERROR) {
    crt::free(request);
    return fail_with(crt::err::again);
  }
  request->event.store(event, std::memory_order_relaxed);
  int result;
  if (crt::begin_helper_thread(select_poll_thread, POLL_THREAD_STACK_SIZE, request) == -1) {
    crt::free(request);
    result = -1;  // the thread-creation call's errno stands
  } else {
    wait_interruptibly(self, event, THREAD_SELECT_WAIT, wait_ms, [request] {
      return request->status.load(std::memory_order_acquire) != SELECT_POLLING;
    });
    result = take_result(request);
  }
  os2::DosCloseEventSem(event);
  return result;
}

// What a signal sender raised during the call is delivered before the call
// returns, and turns a call that has no ready handles into an interrupted
// one.
void deliver_on_entry(thread_record* self) {
  if (self->delivery_pending.load(std::memory_order_relaxed) == 0) return;
  self->delivery_pending.store(0, std::memory_order_relaxed);
  deliver_pending_signals(&self->signal_state);
}

int deliver_on_exit(thread_record* self, int result) {
  if (self->delivery_pending.load(std::memory_order_relaxed) == 0) return result;
  self->delivery_pending.store(0, std::memory_order_relaxed);
  deliver_pending_signals(&self->signal_state);
  return result > 0 ? result : fail_with(crt::err::intr);
}

}  // namespace

int select_handles(int handle_count, crt::handle_set* read_set, crt::handle_set* write_set,
                   crt::handle_set* except_set, const struct ::timeval* timeout) {
  thread_record* self = tarnwell::self();
  deliver_on_entry(self);
  const int result =
      wait_for_ready_handles(self, handle_count, read_set, write_set, except_set, timeout);
  return deliver_on_exit(self, result);
}

}  // namespace tarnwell

extern "C" int tarnwell_select(int handle_count, tw_fd_set* read_set, tw_fd_set* write_set,
                               tw_fd_set* except_set, struct timeval* timeout) {
  return tarnwell::select_handles(handle_count, reinterpret_cast<crt::handle_set*>(read_set),
                                  reinterpret_cast<crt::handle_set*>(write_set),
                                  reinterpret_cast<crt::handle_set*>(except_set), timeout);
}
TARNWELL_ALIAS(tarnwell_select, _select);
TARNWELL_ALIAS(tarnwell_select, __select);
