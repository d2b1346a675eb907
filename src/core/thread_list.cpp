// The registry: live threads on thread_list, ended ones on dead_thread_list.
// Changes happen inside the list guard, which excludes the other writers;
// walkers take no lock and may run beside a change, because insertion is
// one store of the head, removal one store of a link, and records are
// never freed.
//
// Lookups do not walk: the record index (core/record_index.h) says whether
// an address is a record at all, without reading it, and the record's own
// flags, changed inside the guard in step with the lists, say which list
// it is on.  The lists stay for the debugger view and for the walks that
// visit every thread.
#include <atomic>

#include <platform/os2.h>

#include "core/record_index.h"
#include "core/thread_record.h"
#include "core/yield.h"

namespace tarnwell {

constinit std::atomic<thread_record*> thread_list{nullptr};
constinit std::atomic<thread_record*> dead_thread_list{nullptr};

namespace {

// Set for good once the index could not take a record (out of memory with
// the index full): lookups then walk the lists as they did before there
// was an index.  Set before that record goes onto the list.
constinit std::atomic<bool> index_incomplete{false};

// Counts moves to the dead list, twice per move: it is odd while a move is
// under way.  A walker standing on a record while it moves goes on into the
// dead list and misses the live records after it, so a walk that finds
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

thread_record* walk_live(const thread_record* thread) {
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

// The record at an address the index holds; null for any other address,
// which is then never read.
thread_record* indexed_record(const thread_record* thread) {
  if (!record_index_holds(thread)) return nullptr;
  return const_cast<thread_record*>(thread);
}

// The link is stored with release as well: a walker standing on a record
// that moves to the dead list follows it into that list, and must then see
// the move counted (dead_moves) when it checks.
void push_on(std::atomic<thread_record*>& head, thread_record* record) {
  record->next.store(head.load(std::memory_order_relaxed), std::memory_order_release);
  head.store(record, std::memory_order_release);
}

// The record's neighbours are known from live_prev: one store takes it out
// for the walkers, the other link is the writers' own.
void unlink_live(thread_record* record) {
  thread_record* const before = record->live_prev;
  thread_record* const after = record->next.load(std::memory_order_relaxed);
  std::atomic<thread_record*>& link = before != nullptr ? before->next : thread_list;
  link.store(after, std::memory_order_release);
  if (after != nullptr) after->live_prev = before;
  record->live_prev = nullptr;
}

}  // namespace

thread_record* find_live_thread(const thread_record* thread) {
  if (thread == nullptr) return nullptr;
  if (index_incomplete.load(std::memory_order_acquire)) [[unlikely]]
    return walk_live(thread);
  thread_record* const record = indexed_record(thread);
  if (record == nullptr || !record->on_live_list.load(std::memory_order_acquire)) return nullptr;
  return record;
}

thread_record* find_dead_thread(const thread_record* thread) {
  if (thread == nullptr) return nullptr;
  if (index_incomplete.load(std::memory_order_acquire)) [[unlikely]]
    return find_on(dead_thread_list, thread);
  thread_record* const record = indexed_record(thread);
  if (record == nullptr || !record->on_dead_list.load(std::memory_order_acquire)) return nullptr;
  return record;
}

void thread_list_push(thread_record* record) {
  if (!record_index_add(record)) index_incomplete.store(true, std::memory_order_release);
  thread_record* const head = thread_list.load(std::memory_order_relaxed);
  record->live_prev = nullptr;
  if (head != nullptr) head->live_prev = record;
  record->on_live_list.store(true, std::memory_order_release);
  push_on(thread_list, record);
}

// A walker standing on the record when it moves goes on into the dead list,
// where every record is ended; walk_live notices the move and walks again.
// The record counts as dead from the start of the move and as live until
// its unlink, so that a lookup on the live list and then on the dead one,
// as join makes, finds it in at least one.  A record already on the dead
// list is left where it is: pushing it twice would make a cycle.
void thread_list_move_to_dead(thread_record* record) {
  dead_moves.fetch_add(1, std::memory_order_acq_rel);
  const bool push_dead = !record->on_dead_list.load(std::memory_order_relaxed);
  if (push_dead) record->on_dead_list.store(true, std::memory_order_release);
  if (record->on_live_list.load(std::memory_order_relaxed)) {
    unlink_live(record);
    record->on_live_list.store(false, std::memory_order_release);
  }
  if (push_dead) push_on(dead_thread_list, record);
  dead_moves.fetch_add(1, std::memory_order_release);
}

}  // namespace tarnwell
