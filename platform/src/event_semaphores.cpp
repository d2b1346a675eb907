// Event semaphores on a futex.  The state word holds the tokens (low half,
// the futex word) and the sleepers, waiters that hold no token yet (high
// half).  An attribute-0 semaphore has one sticky token; a post-one
// semaphore holds at most one token more than it has sleepers, which is how
// "one waiter per post, and one stored post" comes out.
#include <platform/os2.h>

#include "faults_internal.h"
#include "futex.h"
#include "semaphore_table.h"
#include "thread_control.h"

namespace platform {
namespace {

constexpr std::uint64_t one_sleeper = std::uint64_t{1} << 32;
constexpr std::uint64_t token_mask = 0xFFFFFFFFu;
constexpr std::uint64_t posted = 1;
constexpr std::uint32_t known_attributes = os2::DCE_POSTONE;

std::uint64_t tokens(std::uint64_t state) { return state & token_mask; }
std::uint64_t sleepers(std::uint64_t state) { return state >> 32; }

bool post_one(const semaphore_slot* slot) { return (slot->attributes & os2::DCE_POSTONE) != 0; }

// Takes a token if there is one; a sleeper stops being one in the same step.
bool try_take(semaphore_slot* slot, bool as_sleeper) {
  const std::uint64_t leaving = as_sleeper ? one_sleeper : 0;
  std::uint64_t seen = slot->state.load();
  if (!post_one(slot)) {
    if (tokens(seen) == 0) return false;
    if (as_sleeper) slot->state.fetch_sub(one_sleeper);
    return true;
  }
  do {
    if (tokens(seen) == 0) return false;
  } while (!slot->state.compare_exchange_weak(seen, seen - 1 - leaving));
  return true;
}

// A sleeper that gives up takes back the token a post may have stored for
// it beyond the one that may stay.
void stop_sleeping(semaphore_slot* slot) {
  std::uint64_t seen = slot->state.load();
  for (;;) {
    const std::uint64_t remaining = sleepers(seen) - 1;
    std::uint64_t kept = tokens(seen);
    if (post_one(slot) && kept > remaining + 1) kept = remaining + 1;
    if (slot->state.compare_exchange_weak(seen, remaining << 32 | kept)) return;
  }
}

os2::APIRET wait_blocked(semaphore_slot* slot, std::uint32_t timeout_ms) {
  blocking_wait blocked(current_thread());
  slot->state.fetch_add(one_sleeper);
  const deadline limit = deadline_after_ms(timeout_ms);
  for (;;) {
    if (try_take(slot, true)) return os2::NO_ERROR;
    if (futex_wait(low_word(slot->state), 0, limit) == wait_result::timed_out) {
      if (try_take(slot, true)) return os2::NO_ERROR;
      stop_sleeping(slot);
      return os2::ERROR_TIMEOUT;
    }
  }
}

}  // namespace
}  // namespace platform

namespace os2 {

using namespace platform;

APIRET DosCreateEventSem(const char* name, HEV* event, ULONG attributes, ULONG initially_posted) {
  if (name != nullptr) return ERROR_INVALID_NAME;
  if (event == nullptr || (attributes & ~known_attributes) != 0) return ERROR_INVALID_PARAMETER;
  if (faults::consume_fault(faults::fault::event_semaphore_creation)) {
    return ERROR_TOO_MANY_SEMAPHORES;
  }
  const std::uint64_t state = initially_posted != 0 ? posted : 0;
  HEV handle = 0;
  if (open_semaphore(semaphore_kind::event, attributes, state, &handle) == nullptr) {
    return ERROR_TOO_MANY_SEMAPHORES;
  }
  *event = handle;
  return NO_ERROR;
}

APIRET DosPostEventSem(HEV event) {
  semaphore_slot* slot = find_semaphore(event, semaphore_kind::event);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  std::uint64_t seen = slot->state.load();
  if (!post_one(slot)) {
    seen = slot->state.fetch_or(posted);
    if (tokens(seen) == 0 && sleepers(seen) != 0) futex_wake(low_word(slot->state), wake_all);
    return NO_ERROR;
  }
  do {
    // Every sleeper has its token and one more is stored: nothing to add.
    if (tokens(seen) > sleepers(seen)) return NO_ERROR;
  } while (!slot->state.compare_exchange_weak(seen, seen + 1));
  if (sleepers(seen) != 0) futex_wake(low_word(slot->state), wake_one);
  return NO_ERROR;
}

APIRET DosWaitEventSem(HEV event, ULONG timeout_ms) {
  semaphore_slot* slot = find_semaphore(event, semaphore_kind::event);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  if (try_take(slot, false)) return NO_ERROR;
  if (timeout_ms == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
  if (!join_waiters(slot, event)) return ERROR_INVALID_HANDLE;
  const APIRET result = wait_blocked(slot, timeout_ms);
  leave_waiters(slot);
  return result;
}

APIRET DosCloseEventSem(HEV event) {
  semaphore_slot* slot = find_semaphore(event, semaphore_kind::event);
  if (slot == nullptr) return ERROR_INVALID_HANDLE;
  switch (close_semaphore(slot, event)) {
    case close_result::closed:
      return NO_ERROR;
    case close_result::busy:
      return ERROR_SEM_BUSY;
    case close_result::invalid:
      break;
  }
  return ERROR_INVALID_HANDLE;
}

}  // namespace os2
