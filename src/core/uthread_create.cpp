// pthread_create and the start of every thread it makes.
//
// The creator waits, at most one second, until the new thread has made its
// record.  By then the new thread is also on thread_list with its priority
// and its first state in place, so that any call made on the new pthread_t
// the moment pthread_create returns (join, kill, getprio, suspend, resume)
// finds it; only the exception handler and the self-suspension of a thread
// created suspended come after the creator has been released.
#include <atomic>
#include <cstdint>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/errno_result.h"
#include "core/guards.h"
#include "core/thread_calls.h"
#include "core/thread_record.h"
#include "core/wait_hooks.h"
#include "signal/access_violation.h"
#include "signal/signal_state.h"
#include "signal/suspension.h"

namespace tarnwell {

namespace {

constexpr std::uint32_t DEFAULT_STACK_SIZE = 0x10000;
constexpr os2::ULONG HANDSHAKE_MS = 1000;
constexpr std::uint32_t CREATE_SUSPENDED = 1;  // only this exact value counts
constexpr int BEGIN_THREAD_FAILED = -1;        // what the C runtime's thread start answers
// The creator and the new thread.
constexpr int BLOCK_PARTIES = 2;

// What the creator hands the new thread.  It lives on the heap and is freed
// (with its semaphore closed) by whichever of the two parties lets go of it
// last: a creator that stopped waiting, or one that never waited (no place
// for the pthread_t), may be long gone when a late thread reads it.
struct thread_start_block {
  thread_record* record;
  thread_record* creator;
  const thread_attributes* attributes;
  void* (*start_routine)(void*);
  void* argument;
  os2::HEV event;
  std::atomic<int> holders;
};

void release_block(thread_start_block* block, int parties = 1) {
  if (block->holders.fetch_sub(parties, std::memory_order_acq_rel) != parties) return;
  if (block->event != 0) os2::DosCloseEventSem(block->event);
  crt::free(block);
}

// Made the way an adopted thread's is; the creator finds it in the block.
thread_record* make_record(thread_start_block* block) {
  thread_record* record =
      make_caller_record(block->start_routine, block->argument, *block->attributes);
  block->record = record;
  return record;
}

// Without inheritance the thread takes the priority attribute of its
// creator's own attributes; the one it was created with stays in its attr,
// where it becomes the priority of the threads it creates in turn.
void take_priority(thread_record* record, const thread_record* creator) {
  if ((record->attr.flags & ATTR_INHERIT_PRIORITY) != 0) {
    const std::int8_t priority = creator->priority.load(std::memory_order_relaxed);
    record->priority.store(priority, std::memory_order_relaxed);
    record->attr.priority = priority;
    record->attr.sched_policy = creator->attr.sched_policy;
  } else {
    record->priority.store(static_cast<std::int8_t>(creator->attr.priority),
                           std::memory_order_relaxed);
  }
}

void register_thread(thread_record* record) {
  {
    thread_list_guard guard;
    thread_list_push(record);
  }
  // A refused priority leaves the one just taken; nothing to report.
  set_priority(record, record->priority.load(std::memory_order_relaxed));
}

// A thread created suspended shows state 13, and counts as stopped, before
// its creator is released: a pthread_resume_np made at once is not lost,
// even though the thread stops itself only later.
bool take_first_state(thread_record* record) {
  if (record->attr.create_suspended == CREATE_SUSPENDED) {
    announce_self_suspension(record);
    record_state(record, THREAD_SUSPENDED, MODULE_CREATE, __LINE__);
    return true;
  }
  record_state(record, THREAD_RUNNING, MODULE_CREATE, __LINE__);
  return false;
}

// Returning ends the thread, as the C runtime's thread-end call would, and
// costs no unwinding of the frames below.
void thread_start(void* argument) {
  auto* block = static_cast<thread_start_block*>(argument);
  thread_record* record = make_record(block);
  if (record == nullptr) {
    // No post: the creator reports ENOMEM when its wait runs out.
    release_block(block);
    return;
  }
  const thread_record* creator = block->creator;
  take_priority(record, creator);
  register_thread(record);
  const bool suspended = take_first_state(record);

  if (block->event != 0) os2::DosPostEventSem(block->event);
  release_block(block);  // not touched from here on

  // In this frame, which lasts as long as the thread's code runs; it is
  // taken off the chain before the frame goes.
  os2::exception_registration registration{nullptr, &access_violation_handler};
  os2::DosSetExceptionHandler(&registration);

  if (suspended) stop_self(record);
  thread_exit_before_end(record->start_routine(record->start_arg));
  os2::DosUnsetExceptionHandler(&registration);
}

int creation_failed(tw_pthread_t* thread) {
  if (thread != nullptr) *thread = nullptr;
  return fail_with(crt::err::nomem);
}

}  // namespace

int thread_create(tw_pthread_t* thread, const tw_pthread_attr_t* attr,
                  void* (*start_routine)(void*), void* arg) {
  initial_thread_check();
  thread_record* creator = self();
  // A thread with nothing to run would crash the process at its start.
  if (start_routine == nullptr) {
    if (thread != nullptr) *thread = nullptr;
    return fail_with(crt::err::inval);
  }

  auto* block = static_cast<thread_start_block*>(crt::malloc(sizeof(thread_start_block)));
  if (block == nullptr) return creation_failed(thread);
  block->record = nullptr;
  block->creator = creator;
  block->attributes = (attr != nullptr && *attr != nullptr) ? *attr : &default_thread_attr;
  block->start_routine = start_routine;
  block->argument = arg;
  block->event = 0;
  block->holders.store(BLOCK_PARTIES, std::memory_order_relaxed);

  const std::uint32_t stack_size =
      block->attributes->stack_size != 0 ? block->attributes->stack_size : DEFAULT_STACK_SIZE;

  if (thread != nullptr && os2::DosCreateEventSem(nullptr, &block->event, 0, 0) != os2::NO_ERROR) {
    crt::free(block);
    return creation_failed(thread);
  }

  // A thread that fails to start shows up as a handshake that never comes;
  // its answer only tells who is left to free the block.
  const bool started =
      crt::begin_thread(&thread_start, nullptr, stack_size, block) != BEGIN_THREAD_FAILED;
  const int creator_share = started ? 1 : BLOCK_PARTIES;

  if (thread == nullptr) {
    release_block(block, creator_share);
    return 0;
  }

  // The creator sleeps until the post: a join of the new thread no longer
  // depends on the thread having got far before the creator looks, since
  // the end of its exit wakes its joiners.
  int result;
  if (wait_event_semaphore(block->event, HANDSHAKE_MS) == os2::NO_ERROR) {
    *thread = block->record;
    result = 0;
  } else {
    result = creation_failed(thread);
  }
  release_block(block, creator_share);
  return result;
}

}  // namespace tarnwell

extern "C" int tarnwell_pthread_create(tw_pthread_t* thread, const tw_pthread_attr_t* attr,
                                       void* (*start_routine)(void*), void* arg) {
  return tarnwell::thread_create(thread, attr, start_routine, arg);
}
