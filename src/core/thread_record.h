// The per-thread record, its state codes and the registry of threads (the
// guards around shared data are in core/guards.h).
#pragma once

#include <atomic>
#include <cstdint>

#include <platform/os2.h>
#include <platform/thread_block.h>
#include <tarnwell.h>

#include "signal/signal_state.h"

namespace tarnwell {

// Thread states.  The values are fixed: the signal code tests them by value
// and by range.
enum thread_state : std::uint32_t {
  THREAD_RUNNING = 0,
  THREAD_MUTEX_WAIT = 2,
  THREAD_COND_WAIT = 3,
  THREAD_READ_LOCK_WAIT = 4,
  THREAD_WRITE_LOCK_WAIT = 5,
  THREAD_INPUT_WAIT = 6,
  THREAD_OUTPUT_WAIT = 7,
  THREAD_SELECT_WAIT = 8,
  THREAD_SLEEP_WAIT = 9,
  THREAD_SIGNAL_WAIT = 11,
  THREAD_JOIN_WAIT = 12,
  THREAD_SUSPENDED = 13,
  THREAD_DEAD = 14,
};

struct cleanup_node;

}  // namespace tarnwell

// One record per thread the library knows, never freed.  Fields that other
// threads read or write while the owner runs are atomics; on this host a
// relaxed atomic access costs what a plain one does.
struct thread_record {
  std::uint32_t* crt_thread_word;
  std::uint32_t tid;
  std::atomic<thread_record*> next;
  thread_record* alarm_next;
  void* (*start_routine)(void*);
  void* start_arg;
  thread_attributes attr;
  // Written after wait_object (release) so that a sender that sees a waiting
  // state (acquire) also sees what to wake.
  std::atomic<std::uint32_t> state;
  std::atomic<std::uintptr_t> wait_object;
  std::int32_t wait_line;
  const char* wait_file;
  std::atomic<std::int8_t> priority;
  void* exit_value;
  void** specific_values;
  std::int32_t specific_count;
  ::signal_state signal_state;
  std::atomic<std::int32_t> delivery_pending;
  std::atomic<std::int32_t> must_complete_nesting;
  std::uint32_t must_complete_count;
  std::int32_t alarm_time;
  tarnwell::cleanup_node* cleanup_stack;
  const char* state_file;
  std::int32_t state_line;
  char dlerror_text[128];
  void* user_slot;
  // Which suspension calls have stopped the OS/2 thread (bits in
  // signal/suspension.h); the state code alone cannot say, because a
  // running target may overwrite it on its way into a wait.
  std::atomic<std::uint32_t> suspension;
  // Where the record stands in the registry, written inside the list guard
  // and read by lookups without it (thread_list.cpp): on_live_list while
  // the record is on thread_list, on_dead_list once it has gone onto
  // dead_thread_list (an exit that runs twice, pthread_exit from a
  // destructor, must not push it again).  live_prev is the record before
  // it on thread_list, null at the head, so that an exit unlinks its
  // record without a walk; walkers never read it.
  std::atomic<bool> on_live_list;
  std::atomic<bool> on_dead_list;
  thread_record* live_prev;
  // The thread's wake-up semaphore for condition waits (sync/cond_wakeup.h),
  // 0 until its first such wait; only the thread itself writes it, whole,
  // since the debugger and the tests read it from outside.
  std::uint32_t cond_wakeup;
  // The platform's name of the handle or socket call the thread announced
  // last (platform/socket_call_announce.h), written before state, so that a
  // signal sender that sees the waiting state aims its cancel at that call
  // and at no other thread's call on the same handle.
  std::atomic<std::uint64_t> socket_call;
  // Set by the access-violation handler when the thread ran into the guard
  // below its stack, so that the termination report can say so; only the
  // thread itself touches it.
  bool stack_overflowed;
};

namespace tarnwell {

// The registry.  Insertion is a single release store of the head; records
// are never freed, so walkers need no lock.
extern std::atomic<thread_record*> thread_list;
extern std::atomic<thread_record*> dead_thread_list;
extern thread_record* initial_thread;
extern const thread_attributes default_thread_attr;

constexpr std::int8_t PRIORITY_PROVISIONAL = 32;
using os2::INITIAL_THREAD_ID;

// The out-of-line halves of the three calls below, for the first calls of
// a thread (or of the process); nothing else calls them.
void initial_thread_check_slow();
thread_record* self_slow();

// Only thread 1 ever writes initial_thread, once; every preamble reads it,
// through an atomic view of the plain global.
inline bool initial_thread_adopted() {
  return std::atomic_ref<thread_record*>(initial_thread).load(std::memory_order_acquire) != nullptr;
}

// The caller's record from the C runtime's pointer slot, or null; adopts
// nothing.  Inline: the slot is a read of the thread's own platform block.
inline thread_record* current_record() {
  return static_cast<thread_record*>(*crt::thread_pointer_slot());
}
// The preamble of every exported call: adopts thread 1 on its first call.
// Once thread 1 is adopted, one load.
inline void initial_thread_check() {
  if (!initial_thread_adopted()) [[unlikely]]
    initial_thread_check_slow();
}
// pthread_self: the caller's record, adopting the thread if it has none.
// With thread 1 adopted and a record in the slot, the preamble has nothing
// to do and the record is the answer: two loads.
inline thread_record* self() {
  thread_record* const record = current_record();
  if (record != nullptr && initial_thread_adopted()) [[likely]]
    return record;
  return self_slow();
}
// The caller's record, made by adoption if the slot holds none.
thread_record* adopt_current_thread();
// A zero-filled record for the calling thread, already in its per-thread
// slot, with its start routine, C runtime words, a provisional priority,
// fresh signal state and a copy of attributes; null when out of memory.
// Not yet on thread_list.
thread_record* make_caller_record(void* (*start_routine)(void*), void* start_arg,
                                  const thread_attributes& attributes);

// Stores a state with its bookkeeping, then suspends the caller (states 2,
// 3 and 13) or sleeps 1 ms (any other).
void set_thread_state(std::uint32_t state, const char* file, int line);
// The same bookkeeping without the suspension or sleep.
inline void record_state(thread_record* record, std::uint32_t state, const char* file, int line) {
  record->state_file = file;
  record->state_line = line;
  record->state.store(state, std::memory_order_release);
}

// The record at this address if it is on thread_list (or dead_thread_list),
// else null; garbage is never dereferenced.  Neither walks the list.
thread_record* find_live_thread(const thread_record* thread);
thread_record* find_dead_thread(const thread_record* thread);
// Head insertion and the move from the live list to the dead list; the
// caller holds the list guard (core/guards.h).
void thread_list_push(thread_record* record);
void thread_list_move_to_dead(thread_record* record);

// The safe point: delivers pending signals unless the caller is inside a
// must-complete section.  Two plain loads when nothing is pending.
// The safe point's test alone, for fast paths that call out only when it
// holds.
inline bool signals_waiting(const thread_record* record) {
  return record->delivery_pending.load(std::memory_order_relaxed) != 0 &&
         record->must_complete_nesting.load(std::memory_order_relaxed) == 0;
}

inline void safe_point(thread_record* record) {
  if (signals_waiting(record)) {
    // A full barrier between this reset and the read of pending: a sender
    // sets its bit before it raises the counter, so the bit is either seen
    // now or leaves the counter raised for the next safe point.
    record->delivery_pending.exchange(0, std::memory_order_seq_cst);
    deliver_pending_signals(&record->signal_state);
  }
}

// Module names recorded with state changes, for inspection with a debugger.
inline constexpr const char MODULE_SELF[] = "uthread_self";
inline constexpr const char MODULE_CREATE[] = "uthread_create";
inline constexpr const char MODULE_JOIN[] = "uthread_join";
inline constexpr const char MODULE_EXIT[] = "uthread_exit";
inline constexpr const char MODULE_SUSPEND[] = "uthread_suspend";
inline constexpr const char MODULE_RESUME[] = "uthread_resume";
inline constexpr const char MODULE_READ[] = "uthread_read";
inline constexpr const char MODULE_WRITE[] = "uthread_write";

// Composes the fatal-error report, writes it to standard error and ends the
// process with status 1.  line is accepted and not used.
[[noreturn]] void fatal_error(const char* file, int line, const char* message);

}  // namespace tarnwell
