// The polling thread of select: calls the C runtime's select with a zero
// time-out until something is ready, then hands the result to the caller
// through the request block (select_request.h).
#include <atomic>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/fork_child.h"
#include "core/wait_hooks.h"
#include "io/select_request.h"

namespace tarnwell {
namespace {

constexpr int STANDARD_INPUT = 0;
constexpr os2::ULONG SHORTEST_SLEEP_MS = 1;
constexpr crt::time_interval NO_WAIT{0, 0};

// Made by the first polling thread that needs it, never closed; it makes
// the polling threads of all select calls enter the C runtime's select one
// at a time.
constinit std::atomic<os2::HMTX> select_mutex{0};

constinit std::atomic<std::uint32_t> child_mend_registered{0};

// A polling thread of the parent may have held it at the fork: the child
// makes its own on first need.
void forget_select_mutex_in_child() { select_mutex.store(0, std::memory_order_relaxed); }

// Takes select_mutex, making it on first use.  Two polling threads may both
// find it missing: each makes one, owned, and only the one that publishes
// its handle keeps it; the other gives its own back and queues for the
// winner's.  False when no semaphore could be had: that round then polls
// unserialised rather than not at all.
bool take_select_mutex() {
  os2::HMTX mutex = select_mutex.load(std::memory_order_acquire);
  if (mutex != 0) return request_mutex_semaphore(mutex, os2::SEM_INDEFINITE_WAIT) == os2::NO_ERROR;
  mend_in_every_fork_child(child_mend_registered, forget_select_mutex_in_child);
  os2::HMTX mine = 0;
  if (os2::DosCreateMutexSem(nullptr, &mine, 0, 1) != os2::NO_ERROR) return false;
  if (select_mutex.compare_exchange_strong(mutex, mine, std::memory_order_acq_rel)) return true;
  os2::DosReleaseMutexSem(mine);
  os2::DosCloseMutexSem(mine);
  return request_mutex_semaphore(mutex, os2::SEM_INDEFINITE_WAIT) == os2::NO_ERROR;
}

void release_select_mutex() {
  os2::DosReleaseMutexSem(select_mutex.load(std::memory_order_relaxed));
}

// The sets one round works on, so that the caller's sets are written only
// when a result is published.
struct poll_sets {
  crt::handle_set read;
  crt::handle_set write;
  crt::handle_set except;
};

// Through the C runtime's memcpy: the library calls nothing of the host's,
// not even the copy a compiler would make of a plain assignment.
void copy_set(crt::handle_set& to, const crt::handle_set& from) {
  crt::memcpy(&to, &from, sizeof to);
}

crt::handle_set* present(bool has_set, crt::handle_set& set) { return has_set ? &set : nullptr; }

struct poll_outcome {
  int result;
  int error;
};

// Bytes waiting on handle 0 say whether it is ready to read: the select
// underneath cannot wait on every kind of handle 0 (a keyboard, a pipe),
// so it is asked about it this way.  A handle 0 that cannot tell, a closed
// one too, counts as not ready: it never costs the other handles their
// answer.
bool standard_input_ready() {
  int waiting = 0;
  return crt::ioctl(STANDARD_INPUT, crt::ioctl_request::bytes_waiting, &waiting) == 0 &&
         waiting > 0;
}

poll_outcome poll_once(const select_request* request, poll_sets& sets, bool wants_input) {
  // Each round starts from what was asked: the select leaves only the
  // ready handles in the sets it is given.
  if (request->has_read_set) copy_set(sets.read, request->asked_read);
  if (request->has_write_set) copy_set(sets.write, request->asked_write);
  if (request->has_except_set) copy_set(sets.except, request->asked_except);
  if (wants_input) crt::handle_set_remove(sets.read, STANDARD_INPUT);
  const bool serialised = take_select_mutex();
  crt::time_interval no_wait = NO_WAIT;
  poll_outcome outcome{0, 0};
  outcome.result = crt::select(request->handle_count, present(request->has_read_set, sets.read),
                               present(request->has_write_set, sets.write),
                               present(request->has_except_set, sets.except), &no_wait);
  if (outcome.result < 0) outcome.error = *crt::errno_location();
  if (serialised) release_select_mutex();
  if (wants_input && outcome.result >= 0 && standard_input_ready()) {
    // Ready by itself, handle 0 ends the wait and is counted like any other.
    crt::handle_set_add(sets.read, STANDARD_INPUT);
    ++outcome.result;
  }
  return outcome;
}

void publish_sets(select_request* request, const poll_sets& sets) {
  if (request->has_read_set) copy_set(*request->read_set, sets.read);
  if (request->has_write_set) copy_set(*request->write_set, sets.write);
  if (request->has_except_set) copy_set(*request->except_set, sets.except);
}

bool caller_still_waits(const select_request* request) {
  return request->status.load(std::memory_order_acquire) == SELECT_POLLING;
}

}  // namespace

void select_poll_thread(void* argument) {
  auto* request = static_cast<select_request*>(argument);
  // Kept here: once the result is out, the block is the caller's again.
  const os2::HEV event = request->event.load(std::memory_order_relaxed);
  const bool wants_input = request->has_read_set != 0 && request->handle_count > STANDARD_INPUT &&
                           crt::handle_set_has(request->asked_read, STANDARD_INPUT);
  // Zeroed: a set the request does not have is never read, and stays
  // empty rather than unset should that ever change.
  poll_sets sets{};
  poll_outcome outcome{0, 0};
  while (caller_still_waits(request)) {
    outcome = poll_once(request, sets, wants_input);
    if (outcome.result != 0) break;
    os2::DosSleep(SHORTEST_SLEEP_MS);
  }
  if (outcome.result != 0 && claim_request(request, SELECT_PUBLISHING)) {
    if (outcome.result > 0) publish_sets(request, sets);
    request->result = outcome.result;
    request->error = outcome.error;
    // Posted before FINISHED: the caller closes the event once it sees
    // FINISHED, and a post after that could reach a semaphore that reuses
    // the handle.
    os2::DosPostEventSem(event);
    request->status.store(SELECT_FINISHED, std::memory_order_release);
    return;
  }
  // The caller abandoned the request (the loop or the claim saw it move to
  // ABANDONED), and will not touch the block again.
  crt::free(request);
}

}  // namespace tarnwell
