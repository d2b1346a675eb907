// The platform's own record of every thread it has met, and the ways to
// find one.  Shared by the platform's units only; nothing of it shows
// through the platform's public headers.
//
// Other units of the platform may add fields to platform_thread (the C
// runtime signal emulation keeps its per-thread signal state here).  Records
// are never freed, so a pointer to one stays valid for the life of the
// process, and every lookup below is safe from a signal handler.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include <platform/os2.h>

namespace platform {

// Where a thread stands as far as stopping it is concerned.  Only these
// transitions happen:
//   starting -> running                  the new thread's first instruction
//   running  -> stop_requested           a suspender or critical section asks
//   running | stop_requested -> parked   the thread stops itself
//   parked   -> running                  nothing keeps it stopped any more
//   running  <-> blocked                 around every blocking platform wait
//   any      -> ended                    thread end or kill
// A thread in starting, blocked or parked runs no application code, so it is
// never signalled to stop: it checks for itself before it runs on.
enum class run_state : std::uint32_t {
  starting,
  running,
  stop_requested,
  parked,
  blocked,
  ended,
};

// Progress of a DosKillThread aimed at a thread, for the killer to wait on.
enum class kill_state : std::uint32_t {
  none,
  requested,  // recorded; the target ends at its next chance
  deferred,   // the target is inside a must-complete section
  done,       // the target has ended
};

struct platform_thread {
  os2::TID tid;
  // The host thread handle, valid from the moment run_state leaves
  // starting.
  pthread_t host_thread;

  // The C runtime's per-thread word (the pointer slot is in the thread's
  // block, thread_block.h).
  std::uint32_t thread_word;
  // What __threadid answers the address of.
  std::uint32_t tid_word;

  // Depth of the platform's own short sections (allocator and table locks,
  // the C runtime heap): a stop or kill that arrives inside one waits for
  // the section's end, so a stopped thread never holds a lock the platform
  // itself needs.  Touched only by the thread and its own signal handlers.
  std::atomic<std::uint32_t> busy;
  // Nesting of blocking platform waits (a signal handler may wait inside a
  // wait); only the outermost one changes state.
  std::atomic<std::uint32_t> blocking_depth;
  // Threads that are sending this one a host signal right now: its end waits
  // for them, so that a signal never reaches a host thread that is gone.
  std::atomic<std::uint32_t> signal_senders;

  // The handle or socket call the thread is in, for SO_CANCEL (layout in
  // socket_waits.h), and the number of its calls so far.  The thread is
  // its only writer but for the cancel transitions made by SO_CANCEL.
  std::atomic<std::uint64_t> socket_call;
  std::uint32_t socket_call_count;
  // True once the cancel signal can reach the thread, and it is on the list
  // of threads that SO_CANCEL looks at (socket_waits.cpp).
  bool cancel_signal_ready;
  platform_thread* next_socket_caller;

  std::atomic<std::uint32_t> suspend_count;
  std::atomic<run_state> state;
  // Bumped (and woken) by whoever may end a park: resume, kill, the end of a
  // critical section.
  std::atomic<std::uint32_t> park_sequence;
  std::atomic<kill_state> kill;
  // 0 while the thread lives, 1 once it has ended; DosWaitThread waits here.
  std::atomic<std::uint32_t> ended;
  // 0 until the thread has said that it is finished for its waiters, or
  // has ended (platform/thread_finish.h); wait_thread_finished waits here.
  std::atomic<std::uint32_t> finished;
  // Threads that sleep on ended, finished or kill right now: the end and
  // the finish make their wake-up calls only when somebody may sleep.
  std::atomic<std::uint32_t> end_watchers;

  // Links of the list of live threads, and whether the record is on it:
  // changed and read only under the list's lock (live_list_guard).
  platform_thread* live_prev;
  platform_thread* live_next;
  bool listed;

  // The blocks DosGetInfoBlocks hands out; they live as long as the record.
  // info_system.priority is the thread's priority word (class in bits 8 to
  // 15, level in bits 0 to 4); DosSetPriority changes it in place, through
  // an atomic_ref, so a block handed out earlier shows the change.
  os2::thread_info_system info_system;
  os2::thread_info_block info_block;

  // For debuggers only: the host's id of the kernel thread (what gdb and
  // /proc call the LWP), and the next record on the list of every record,
  // newest first (host/debug_layout.cpp describes both).
  std::atomic<std::int32_t> host_lwp;
  platform_thread* debug_next;

  // The host timer behind the thread's own C runtime alarm, as its kernel
  // timer id plus one; 0 until the thread first arms an alarm (crt/alarm.h).
  std::atomic<std::int32_t> alarm_timer;
};

// The head of the list that debug_next chains: every record ever published.
extern std::atomic<platform_thread*> every_thread;

// The caller's record in the thread's own TLS block: initial-exec, so
// reading it is one instruction and never calls into the dynamic loader
// (which a signal handler must not do).  Null until the platform meets the
// thread.
extern constinit thread_local platform_thread* current_record
    __attribute__((tls_model("initial-exec")));

// Makes the caller's record on the platform's first contact with the thread
// (thread_meeting.cpp: meeting a thread may have to stop it at once).
platform_thread* meet_caller();

// The caller's record, made when the platform first meets the thread.  Only
// the very first call on a thread allocates; after that it is one load of a
// thread-local pointer.
inline platform_thread* current_thread() {
  platform_thread* record = current_record;
  return record != nullptr ? record : meet_caller();
}
// The caller's record, or null when the platform has not met the thread.
// Never allocates: safe in a signal handler.
inline platform_thread* current_thread_if_known() { return current_record; }

// The caller's thread id without a call once the platform has met it.
inline os2::TID current_tid() {
  const os2::TID tid = this_thread.tid;
  return tid != 0 ? tid : meet_calling_thread();
}

// Nesting of the caller's must-complete sections (see thread_block.h); only
// the thread itself and its handlers can ask.
inline std::uint32_t must_complete_depth() { return load_field(this_thread.must_complete); }
// The record of a thread id, or null for an id never handed out.  Safe in a
// signal handler.
platform_thread* find_thread(os2::TID tid);

// Fills in the calling thread's stack bounds in its info block, on the
// first call; record is the caller's own.
void learn_stack_bounds(platform_thread* record);

// The list of the threads that have not ended, for walks that must meet
// every live thread (critical sections) without visiting every id ever
// handed out.  A record joins it when it gets its id and leaves it when the
// thread ends.  Walk it only while the list is locked:
//   for (p = live_threads_head(); p != nullptr; p = p->live_next)
// Lock it through live_list_guard (busy_section.h), or, where a thread
// ends, with the caller's busy count raised by hand; never wait for another
// thread while holding it.
void lock_live_list();
void unlock_live_list();
platform_thread* live_threads_head();

// Sends a host signal to the thread unless it has ended; false when it has.
// Safe against the thread ending at the same moment, and in a signal
// handler.
bool signal_thread(platform_thread* target, int host_signal);

// The pieces of a record's making, for the units that meet threads
// (thread_meeting.cpp) and start them.  take_thread_id answers the next id,
// or 0 once every id has been handed out (ids are never reused); a new
// record is known to nobody until publish_thread_record puts it in the
// directory and on the live list, which is false when the directory cannot
// grow.  The caller of publish_thread_record cannot be stopped meanwhile.
os2::TID take_thread_id();
platform_thread* new_thread_record(os2::TID tid, run_state state);
bool publish_thread_record(platform_thread* record);

// For begin_thread: a record with the next id, published in the directory
// and on the live list in run_state::starting but bound to no host thread
// yet.  Null when out of memory or out of ids.
platform_thread* reserve_thread_record();
// Takes an ended record off the live list; the end of a thread calls it.
// Nothing happens for a record that is not on it.  Takes the list's lock:
// not for a thread that holds it, nor for a signal handler that may have
// interrupted a busy section.
void unlist_thread(platform_thread* record);
// The host's name of a thread started through the platform.
enum class host_name {
  after_id,   // tw-<id>, as debuggers, top -H and /proc show it
  inherited,  // its creator's, kept as the host gave it: no naming call
};
// On the new thread, first thing: takes the reserved record as its own
// (thread_meeting.cpp).
void adopt_reserved_record(platform_thread* record, host_name name);

// Marks work held off by the caller's must-complete section, for its
// outermost exit.  Only while the caller is inside one; safe in a signal
// handler.
void hold_off_until_must_complete_exit();

// Defined by the C runtime signal emulation: runs the C runtime signals that
// arrived while the calling thread was inside a must-complete section.
// DosExitMustComplete calls it at the outermost exit, after a held kill
// (a killed thread runs no handler).
void run_deferred_crt_signals();

// Held across every fork of the process (fork_handlers.cpp), inside a busy
// section: the directory's and the live list's locks.
void hold_thread_table_for_fork();
void release_thread_table_after_fork();

// For every fork of the process (the C runtime's and the host's own), in
// the child: the calling thread is the only thread left.  Marks every other
// record ended and takes it off the live list; the caller keeps its
// record and id.
void forget_other_threads_after_fork();

// For the fault interface's shrink_thread_table: the directory made no
// larger than the ids handed out so far need.  Inside a busy section.
void shrink_directory_to_ids_given();

}  // namespace platform
