// The registry: live threads on thread_list, ended ones on dead_thread_list.
// Changes happen inside the list guard, which excludes the other writers;
// walkers take no lock and may run beside a change, because insertion is
// one store of the head, removal one store of a link, and records are
// never freed.
#include <atomic>

#include <platform/os2.h>

#include "core/thread_record.h"
#include "core/yield.h"

namespace tarnwell {

constinit std::atomic<thread_record*> thread_list{nullptr};
constinit std::atomic<thread_record*> dead_thread_list{nullptr};

namespace {

// Counts moves to the dead list, twice per move: it is odd while a move is
// under way.  A walker standing on a record while it moves goes on into the
// dead list and misses the live records after it, so a lookup that finds
// nothing trusts that answer only when no move began or was under way
// while it walked; otherwise it walks again.
constinit std::atomic<std::uint32_t> dead_moves{0};

bool move_under_way(std::uint32_t moves) { return (moves & 1) != 0; }

thread_record* find_on(const std::atomic<thread_record*>& head, const thread_record* thread) {
  for (thread_record* record = head.load(std::memory_order_acquire); record != nullptr;
       record = record->next.load(std::memory_order_acquire)) {
    if (record == thread) return record;
  }
  return nullptr;
}

// The link is stored with release as well: a walker standing on a record
// that moves to the dead list follows it into that list, and must then see
// the move counted (dead_moves) when it checks.
void push_on(std::atomic<thread_record*>& head, thread_record* record) {
  record->next.store(head.load(std::memory_order_relaxed), std::memory_order_release);
  head.store(record, std::memory_order_release);
}

// Unlinks record from the live list; false when it is not there.
bool unlink_live(thread_record* record) {
  std::atomic<thread_record*>* link = &thread_list;
  for (thread_record* at = link->load(std::memory_order_relaxed); at != nullptr;
       at = link->load(std::memory_order_relaxed)) {
    if (at == record) {
      link->store(record->next.load(std::memory_order_relaxed), std::memory_order_release);
      return true;
    }
    link = &at->next;
  }
  return false;
}

}  // namespace

thread_record* find_live_thread(const thread_record* thread) {
  if (thread == nullptr) return nullptr;
  for (;;) {
    const std::uint32_t moves = dead_moves.load(std::memory_order_acquire);
    thread_record* found = find_on(thread_list, thread);
    if (found != nullptr) return found;
    const std::uint32_t moves_after = dead_moves.load(std::memory_order_acquire);
    if (!move_under_way(moves) && moves_after == moves) return nullptr;
    // A writer that is moving a record now is let finish first, rather
    // than walked past again and again.
    if (move_under_way(moves_after)) os2::DosSleep(YIELD_SLICE_MS);
  }
}

thread_record* find_dead_thread(const thread_record* thread) {
  if (thread == nullptr) return nullptr;
  return find_on(dead_thread_list, thread);
}

void thread_list_push(thread_record* record) { push_on(thread_list, record); }

// A walker standing on the record when it moves goes on into the dead list,
// where every record is ended; find_live_thread notices the move and walks
// again.  A record already on the dead list is left where it is: pushing it
// twice would make a cycle.
void thread_list_move_to_dead(thread_record* record) {
  dead_moves.fetch_add(1, std::memory_order_acq_rel);
  unlink_live(record);
  if (!record->on_dead_list) {
    record->on_dead_list = true;
    push_on(dead_thread_list, record);
  }
  dead_moves.fetch_add(1, std::memory_order_release);
}

}  // namespace tarnwell
