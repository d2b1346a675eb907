// The first steps of every thread's record, shared by the threads that
// pthread_create starts and the ones the library adopts.
#include <atomic>
#include <new>

#include <platform/crt.h>

#include "core/thread_record.h"
#include "signal/signal_state.h"

namespace tarnwell {

thread_record* make_caller_record(void* (*start_routine)(void*), void* start_arg,
                                  const thread_attributes& attributes) {
  void* block = crt::malloc(sizeof(thread_record));
  if (block == nullptr) return nullptr;
  crt::memset(block, 0, sizeof(thread_record));
  thread_record* record = new (block) thread_record();
  // Into the slot at once: the signal set-up below looks for "self".
  *crt::thread_pointer_slot() = record;

  record->start_routine = start_routine;
  record->start_arg = start_arg;
  record->crt_thread_word = crt::thread_word();
  record->tid = *crt::threadid();
  record->priority.store(PRIORITY_PROVISIONAL, std::memory_order_relaxed);
  signal_state_init();
  record->attr = attributes;
  return record;
}

}  // namespace tarnwell
