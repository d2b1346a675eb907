// The guards around shared data, as scoped objects.  Each counts in the
// caller's must_complete_nesting, which keeps the library's own signal
// delivery off the thread; the OS/2 call underneath holds off asynchronous
// signals and kills, and the list guard also excludes the other writers of
// the thread lists.  With DosEnterMustComplete inline, a must-complete
// guard on a record the caller holds already is a few instructions.
#pragma once

#include <atomic>
#include <cstdint>

#include <platform/os2.h>
#include <platform/registry_section.h>
#include <platform/thread_block.h>

#include "core/thread_record.h"

namespace tarnwell {

// The caller's record for a guard: a thread that has none yet is adopted,
// as on any other first call.
thread_record* guarded_record();

// Only the owner writes its nesting, so a plain read and store suffice; the
// C-runtime catcher that may interrupt in between only reads it.
inline void add_nesting(thread_record* record, std::int32_t change) {
  record->must_complete_nesting.store(
      record->must_complete_nesting.load(std::memory_order_relaxed) + change,
      std::memory_order_relaxed);
}

// Holds off asynchronous OS/2 signals, kills and the library's own signal
// delivery for the caller while it lives; excludes no other thread.  Nests.
class must_complete_guard {
 public:
  // record is the caller's own.
  explicit must_complete_guard(thread_record* record) : record_(record) {
    add_nesting(record_, 1);
    os2::DosEnterMustComplete(&record_->must_complete_count);
  }
  must_complete_guard() : must_complete_guard(guarded_record()) {}
  ~must_complete_guard() {
    add_nesting(record_, -1);
    os2::DosExitMustComplete(&record_->must_complete_count);
  }
  must_complete_guard(const must_complete_guard&) = delete;
  must_complete_guard& operator=(const must_complete_guard&) = delete;

 private:
  thread_record* const record_;
};

// The same section as must_complete_guard, for a stretch of inline code
// that makes no call: nothing inside it can enter a section it does not
// leave, and the platform holds off the thread's own handlers for its
// length, so the nesting and the platform's count are back at what the
// entry found when the stretch ends.  The exit stores those back instead
// of reading the counters again; the record's fields hold at every
// instruction what they would under must_complete_guard, and a call that
// is guarded on every use (pthread_setspecific) waits on one read of each
// counter, not two.
class must_complete_stretch {
 public:
  // record is the caller's own.
  explicit must_complete_stretch(thread_record* record)
      : record_(record),
        outer_nesting_(record->must_complete_nesting.load(std::memory_order_relaxed)) {
    record_->must_complete_nesting.store(outer_nesting_ + 1, std::memory_order_relaxed);
    outer_depth_ = platform::enter_must_complete(&record_->must_complete_count);
  }
  ~must_complete_stretch() {
    record_->must_complete_nesting.store(outer_nesting_, std::memory_order_relaxed);
    platform::leave_must_complete(outer_depth_, &record_->must_complete_count);
  }
  must_complete_stretch(const must_complete_stretch&) = delete;
  must_complete_stretch& operator=(const must_complete_stretch&) = delete;

 private:
  thread_record* const record_;
  const std::int32_t outer_nesting_;
  std::uint32_t outer_depth_;
};

// Inside a must-complete guard, lets signals in for its own scope: for a
// wait that must stay interruptible.
class must_complete_opening {
 public:
  explicit must_complete_opening(thread_record* record) : record_(record) {
    add_nesting(record_, -1);
    os2::DosExitMustComplete(&record_->must_complete_count);
  }
  ~must_complete_opening() {
    add_nesting(record_, 1);
    os2::DosEnterMustComplete(&record_->must_complete_count);
  }
  must_complete_opening(const must_complete_opening&) = delete;
  must_complete_opening& operator=(const must_complete_opening&) = delete;

 private:
  thread_record* const record_;
};

// Held while thread_list or dead_thread_list changes.  It excludes the
// other writers only: the walkers take no lock (see thread_list.cpp), so
// stopping every other thread, as a critical section would, buys nothing
// and makes every creation and exit wait for every running thread.  The
// holder is in a must-complete section, which keeps signal handlers off it
// (they might create a thread and so enter again), and the platform
// carries out a suspension or kill of the holder only once it has left.
// Does not nest.
class thread_list_guard {
 public:
  thread_list_guard() { platform::enter_registry_section(); }
  ~thread_list_guard() { platform::leave_registry_section(); }
  thread_list_guard(const thread_list_guard&) = delete;
  thread_list_guard& operator=(const thread_list_guard&) = delete;

 private:
  // Entered first and left last: nothing held off by it runs while the
  // section is held.
  must_complete_guard must_complete_;
};

}  // namespace tarnwell
