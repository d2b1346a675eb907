// The directory of threads the platform has met: ids in order of first
// contact, thread 1 for the process's initial thread, never reused.
#include "thread_table.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "thread_control.h"

namespace platform {
namespace {

constexpr os2::TID initial_thread_id = 1;
constexpr os2::TID first_other_thread_id = 2;
constexpr std::uint32_t regular_class_level_0 = os2::PRTYC_REGULAR << 8;

// Two levels, so that the directory grows without moving: a lookup is two
// loads and works in a signal handler while another thread adds a chunk.
constexpr std::uint32_t chunk_bits = 10;
constexpr std::uint32_t chunk_size = 1u << chunk_bits;
constexpr std::uint32_t chunk_count = 4096;
constexpr std::uint64_t thread_capacity = std::uint64_t{chunk_size} * chunk_count;

struct directory_chunk {
  std::atomic<platform_thread*> entries[chunk_size];
};
std::atomic<directory_chunk*> directory[chunk_count];

std::atomic<os2::TID> next_tid{first_other_thread_id};
std::atomic<os2::TID> highest{0};

// Its destructor tells the platform that a thread has ended: host threads
// run key destructors after all of the thread's own code, C++ thread_local
// destructors included.
pthread_key_t end_of_thread_key;

[[noreturn]] void out_of_threads() {
  static const char message[] = "thread table full: no more thread ids\n";
  (void)!write(STDERR_FILENO, message, sizeof message - 1);
  _exit(EXIT_FAILURE);
}

std::atomic<platform_thread*>& slot_for(os2::TID tid) {
  directory_chunk* chunk = directory[tid >> chunk_bits].load(std::memory_order_acquire);
  if (chunk == nullptr) {
    auto* fresh = static_cast<directory_chunk*>(calloc(1, sizeof(directory_chunk)));
    if (fresh == nullptr) out_of_threads();
    if (directory[tid >> chunk_bits].compare_exchange_strong(chunk, fresh)) {
      chunk = fresh;
    } else {
      free(fresh);
    }
  }
  return chunk->entries[tid & (chunk_size - 1)];
}

void publish(platform_thread* record) {
  slot_for(record->tid).store(record, std::memory_order_release);
  platform_thread* head = every_thread.load(std::memory_order_relaxed);
  do {
    record->debug_next = head;
  } while (!every_thread.compare_exchange_weak(head, record, std::memory_order_release,
                                               std::memory_order_relaxed));
  os2::TID seen = highest.load();
  while (seen < record->tid && !highest.compare_exchange_weak(seen, record->tid)) {
  }
}

platform_thread* new_record(os2::TID tid, run_state state) {
  if (tid == 0 || tid >= thread_capacity) out_of_threads();
  void* memory = calloc(1, sizeof(platform_thread));
  if (memory == nullptr) return nullptr;
  auto* record = new (memory) platform_thread{};
  record->tid = tid;
  record->tid_word = tid;
  record->info_system.thread_id = tid;
  record->info_system.priority = regular_class_level_0;
  record->info_block.system = &record->info_system;
  record->state.store(state);
  return record;
}

bool is_initial_thread() { return syscall(SYS_gettid) == getpid(); }

void end_of_thread(void* value) { mark_ended(static_cast<platform_thread*>(value)); }

// Binds a record to the calling thread: host handle, stack bounds, end
// detection.
static_assert(sizeof(pthread_t) == sizeof(std::uintptr_t));

void bind_to_caller(platform_thread* record) {
  record->host_thread = static_cast<std::uintptr_t>(pthread_self());
  record->host_lwp.store(static_cast<std::int32_t>(syscall(SYS_gettid)), std::memory_order_relaxed);
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
      record->info_block.stack_limit = low;
      record->info_block.stack_base = static_cast<char*>(low) + size;
    }
    pthread_attr_destroy(&attributes);
  }
  current_record = record;
  this_thread.tid = record->tid;
  pthread_setspecific(end_of_thread_key, record);
}

}  // namespace

constinit thread_local platform_thread* current_record = nullptr;
constinit std::atomic<platform_thread*> every_thread{nullptr};
constinit thread_local thread_block this_thread{};

platform_thread* meet_caller() {
  const os2::TID tid = is_initial_thread() ? initial_thread_id : next_tid.fetch_add(1);
  platform_thread* record = new_record(tid, run_state::running);
  if (record == nullptr) out_of_threads();
  bind_to_caller(record);
  publish(record);
  // Published before this test, so a critical section that began meanwhile
  // either saw the record or is seen here.
  if (control_pending(record)) control_point(record);
  return record;
}

std::uint32_t meet_calling_thread() { return current_thread()->tid; }

namespace {

__attribute__((constructor)) void start_thread_table() {
  pthread_key_create(&end_of_thread_key, end_of_thread);
  install_control_handler();
  if (is_initial_thread()) current_thread();
}

}  // namespace

platform_thread* find_thread(os2::TID tid) {
  if (tid == 0 || tid >= thread_capacity) return nullptr;
  directory_chunk* chunk = directory[tid >> chunk_bits].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr
                          : chunk->entries[tid & (chunk_size - 1)].load(std::memory_order_acquire);
}

os2::TID highest_tid() { return highest.load(); }

// For begin_thread: a record with the next id, known to the directory but
// not yet bound to a host thread.
platform_thread* reserve_thread_record() {
  platform_thread* record = new_record(next_tid.fetch_add(1), run_state::starting);
  if (record != nullptr) publish(record);
  return record;
}

// On the new thread, first thing: takes over the record reserved for it.
void adopt_reserved_record(platform_thread* record) { bind_to_caller(record); }

void forget_other_threads_after_fork() {
  platform_thread* self = current_thread();
  critical_section_owner.store(0);
  for (os2::TID tid = 1; tid <= highest_tid(); ++tid) {
    platform_thread* other = find_thread(tid);
    if (other == nullptr || other == self) continue;
    other->state.store(run_state::ended);
    other->kill.store(kill_state::done);
    other->ended.store(1);
  }
  // The child's only thread is a fresh host thread handle.
  self->host_thread = static_cast<std::uintptr_t>(pthread_self());
  self->host_lwp.store(static_cast<std::int32_t>(syscall(SYS_gettid)), std::memory_order_relaxed);
}

}  // namespace platform
