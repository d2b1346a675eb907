// How a thread finds its own record, and how a thread that the library did
// not start (thread 1, or one started directly through the C runtime) gets
// one on its first call.
#include <atomic>
#include <cstdint>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/guards.h"
#include "core/module_state.h"
#include "core/thread_record.h"

namespace tarnwell {

thread_record* initial_thread = nullptr;

namespace {

// The OS/2 priority word: class in bits 8 to 15, level in bits 0 to 4.
constexpr std::uint32_t PRIORITY_CLASS_MASK = 0xFF00;
constexpr unsigned PRIORITY_CLASS_SHIFT = 3;       // class * 256 -> class * 32
constexpr std::uint32_t PRIORITY_CLASS_BASE = 32;  // class 1 (idle) starts at 0
constexpr std::uint32_t PRIORITY_LEVEL_MASK = 0x1F;
constexpr std::uint32_t PRIORITY_HIGHEST = 126;

// The library scale is (class - 1) * 32 + level.  Class 0 wraps below zero
// and the fixed-high class at level 31 would give 127; compared unsigned,
// both end at the top of the scale.
std::int8_t library_priority_of(std::uint32_t word) {
  std::uint32_t priority =
      (((word & PRIORITY_CLASS_MASK) >> PRIORITY_CLASS_SHIFT) - PRIORITY_CLASS_BASE) |
      (word & PRIORITY_LEVEL_MASK);
  if (priority > PRIORITY_HIGHEST) priority = PRIORITY_HIGHEST;
  return static_cast<std::int8_t>(priority);
}

std::int8_t os2_priority_of_caller() {
  os2::thread_info_block* block = nullptr;
  if (os2::DosGetInfoBlocks(&block, nullptr) != os2::NO_ERROR || block == nullptr ||
      block->system == nullptr) {
    return PRIORITY_PROVISIONAL;
  }
  return library_priority_of(block->system->priority);
}

// A thread without a record cannot take part in anything the library does,
// and none of the calls that adopt has an error result to give: stop with
// the library's fatal report instead of failing later on a null record.
[[noreturn]] void record_allocation_failed() {
  fatal_error(MODULE_SELF, __LINE__, "Cannot allocate thread record");
}

}  // namespace

// While thread 1 is not adopted every call of every thread comes here, so
// this is where calls of a module that failed to initialise are refused.
void initial_thread_check_slow() {
  if (initial_thread_adopted()) return;
  if (calls_refused()) [[unlikely]]
    stop_refused_call();
  if (crt::gettid() != static_cast<int>(INITIAL_THREAD_ID)) return;
  adopt_current_thread();
  std::atomic_ref<thread_record*>(initial_thread)
      .store(current_record(), std::memory_order_release);
}

thread_record* adopt_current_thread() {
  void** slot = crt::thread_pointer_slot();
  if (*slot != nullptr) return static_cast<thread_record*>(*slot);

  keep_module_loaded();
  thread_record* record = make_caller_record(nullptr, nullptr, default_thread_attr);
  if (record == nullptr) record_allocation_failed();
  record->priority.store(os2_priority_of_caller(), std::memory_order_relaxed);

  {
    thread_list_guard guard;
    thread_list_push(record);
  }

  record_state(record, THREAD_RUNNING, MODULE_SELF, __LINE__);
  return record;
}

thread_record* self_slow() {
  initial_thread_check();
  thread_record* record = current_record();
  if (record != nullptr) return record;
  // No record yet whose nesting could count this section, so the count word
  // is a local one.
  os2::ULONG count = 0;
  os2::DosEnterMustComplete(&count);
  record = adopt_current_thread();
  os2::DosExitMustComplete(&count);
  return record;
}

}  // namespace tarnwell

extern "C" tw_pthread_t tarnwell_pthread_self(void) { return tarnwell::self(); }

// Compares addresses only: either value may be null or an ended thread.
extern "C" int tarnwell_pthread_equal(tw_pthread_t t1, tw_pthread_t t2) {
  tarnwell::initial_thread_check();
  return t1 == t2 ? 1 : 0;
}

// The C runtime's own per-thread slot holds the record, so the application
// gets one inside the record instead.
extern "C" void** tarnwell__threadstore(void) { return &tarnwell::self()->user_slot; }
