// The platform's per-thread block: what the hot calls of crt.h and os2.h
// (the pointer slot, the thread id, must-complete sections) read and write
// on the calling thread.  It lives in the thread's static TLS block,
// initial-exec and all zero at thread start, so that those calls compile to
// a couple of instructions at the caller, need no constructor, and never
// enter the dynamic loader (signal handlers use them too).
//
// Only the thread itself and its own signal handlers touch the block: no
// other thread can reach it, so it is gone without harm when the thread
// ends.  What other threads must reach (the per-thread word, the address of
// the thread id) stays in the platform's never-freed thread record.
#pragma once

#include <atomic>
#include <cstdint>

#pragma GCC visibility push(default)

namespace platform {

struct thread_block {
  // The C runtime's per-thread pointer slot: null until somebody stores
  // into it.
  void* pointer_slot;
  // The caller's thread id, 0 until the platform has met the thread.
  std::uint32_t tid;
  // Nesting of DosEnterMustComplete.  Written by the thread, read by its
  // own signal handlers; a handler that enters a section leaves it before
  // it returns, so a relaxed load and store (no locked update) keep it
  // exact.
  std::atomic<std::uint32_t> must_complete;
  // Non-zero when something was held off inside a must-complete section (a
  // kill, a C runtime signal): the outermost exit then takes the slow path.
  // Raised only by the thread itself or its own signal handlers, and only
  // while must_complete is non-zero.
  std::atomic<std::uint32_t> must_complete_work;
};

extern constinit thread_local thread_block this_thread __attribute__((tls_model("initial-exec")));

// The slow paths behind the inline calls, out of line.
// Meets the calling thread (gives it an id) and answers the id.
std::uint32_t meet_calling_thread();
// The outermost DosExitMustComplete found held-off work: runs a held kill
// first (a killed thread runs no handler), then the deferred C runtime
// signals.
void run_must_complete_work();

// The must-complete fields are relaxed: only the thread itself and its
// handlers meet there, and a signal fence (no instruction) orders what a
// handler sees of the section against the count.
inline std::uint32_t load_field(const std::atomic<std::uint32_t>& field) {
  return field.load(std::memory_order_relaxed);
}
inline void store_field(std::atomic<std::uint32_t>& field, std::uint32_t value) {
  field.store(value, std::memory_order_relaxed);
}

// Everything before it is done, as the thread's own signal handlers see it,
// before anything after it.
inline void signal_barrier() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// A must-complete section whose caller keeps the depth it found and leaves
// at exactly that depth: os2.h's DosEnterMustComplete and
// DosExitMustComplete are built on these.  A caller that knows nothing
// between the two can leave a section open (no call, no handler of its
// own) passes the answer of the enter to the leave and so reads the count
// once, not twice.  count, if not null, receives the depth after each
// change.
inline std::uint32_t enter_must_complete(std::uint32_t* count) {
  const std::uint32_t outer = load_field(this_thread.must_complete);
  store_field(this_thread.must_complete, outer + 1);
  // Raised before anything of the section runs, as a handler sees it.
  signal_barrier();
  if (count != nullptr) *count = outer + 1;
  return outer;
}

inline void leave_must_complete(std::uint32_t outer, std::uint32_t* count) {
  // Everything of the section is done before a handler may see it left.
  signal_barrier();
  store_field(this_thread.must_complete, outer);
  if (count != nullptr) *count = outer;
  // Work is raised only while the count is non-zero, by this thread or its
  // handlers: read after the count is down, it is either seen here or was
  // never held off.
  signal_barrier();
  if (outer == 0 && load_field(this_thread.must_complete_work) != 0) [[unlikely]] {
    run_must_complete_work();
  }
}

}  // namespace platform

namespace crt {

// The calling thread's pointer slot: null until somebody stores into it.
// Inline over the thread's block: the thread library reads its own record
// here on every call.  Here rather than in crt.h, so that headers that need
// only the slot need not bring in the rest of the C runtime's names.
inline void** thread_pointer_slot() { return &platform::this_thread.pointer_slot; }

}  // namespace crt

#pragma GCC visibility pop
