// The directory of threads the platform has met: ids in order of first
// contact, thread 1 for the process's initial thread, never reused.
#include "host/thread_table.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/faults_internal.h"
#include "host/internal_lock.h"

namespace platform {
namespace {

constexpr os2::TID first_other_thread_id = 2;
constexpr os2::TID last_thread_id = 0xFFFFFFFF;
constexpr std::uint32_t regular_class_level_0 = os2::PRTYC_REGULAR << 8;

// The directory: an index of fixed chunks of record pointers.  A lookup is
// three loads and works in a signal handler while another thread grows the
// directory: chunks never move, and an index that a larger one replaces is
// never freed (the indexes left behind add up to less than the last one).
constexpr std::uint32_t chunk_bits = 10;
constexpr std::uint32_t chunk_size = 1u << chunk_bits;
constexpr std::uint32_t first_index_chunks = 64;

struct directory_chunk {
  std::atomic<platform_thread*> entries[chunk_size];
};
struct directory_index {
  std::uint32_t chunk_count;
  std::atomic<directory_chunk*> chunks[1];  // chunk_count of them
};

std::atomic<directory_index*> directory{nullptr};
// Held while a chunk or a larger index goes in, by threads the platform
// cannot stop at that moment (inside a busy section, or not met yet).
internal_lock directory_lock;

std::atomic<os2::TID> next_tid{first_other_thread_id};

// Live records, newest first.
platform_thread* live_head = nullptr;
internal_lock live_lock;

directory_index* new_index(std::uint32_t chunk_count, const directory_index* old) {
  const std::size_t bytes =
      sizeof(directory_index) + (chunk_count - 1) * sizeof(std::atomic<directory_chunk*>);
  void* memory = calloc(1, bytes);
  if (memory == nullptr) return nullptr;
  auto* index = static_cast<directory_index*>(memory);
  index->chunk_count = chunk_count;
  const std::uint32_t kept = old == nullptr ? 0 : std::min(old->chunk_count, chunk_count);
  for (std::uint32_t i = 0; i < kept; ++i) {
    index->chunks[i].store(old->chunks[i].load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
  }
  return index;
}

// The slot for an id, growing the directory as needed; null when memory
// runs out.  Called with directory_lock held.
std::atomic<platform_thread*>* grow_to(os2::TID tid) {
  const std::uint32_t wanted = tid >> chunk_bits;
  directory_index* index = directory.load(std::memory_order_acquire);
  if (index == nullptr || wanted >= index->chunk_count) {
    std::uint32_t count = index == nullptr ? first_index_chunks : index->chunk_count;
    while (count <= wanted) count = count > 0x7FFFFFFF ? wanted + 1 : count * 2;
    if (faults::consume_fault(faults::fault::thread_table_growth)) return nullptr;
    directory_index* larger = new_index(count, index);
    if (larger == nullptr) return nullptr;
    directory.store(larger, std::memory_order_release);
    index = larger;
  }
  directory_chunk* chunk = index->chunks[wanted].load(std::memory_order_relaxed);
  if (chunk == nullptr) {
    chunk = static_cast<directory_chunk*>(calloc(1, sizeof(directory_chunk)));
    if (chunk == nullptr) return nullptr;
    index->chunks[wanted].store(chunk, std::memory_order_release);
  }
  return &chunk->entries[tid & (chunk_size - 1)];
}

}  // namespace

// Puts the record in the directory and at the head of the live list; false
// when the directory cannot grow.  The caller cannot be stopped meanwhile.
bool publish_thread_record(platform_thread* record) {
  {
    lock_guard<internal_lock> hold(directory_lock);
    std::atomic<platform_thread*>* slot = grow_to(record->tid);
    if (slot == nullptr) return false;
    slot->store(record, std::memory_order_release);
  }
  platform_thread* head = every_thread.load(std::memory_order_relaxed);
  do {
    record->debug_next = head;
  } while (!every_thread.compare_exchange_weak(head, record, std::memory_order_release,
                                               std::memory_order_relaxed));
  lock_guard<internal_lock> hold(live_lock);
  record->live_prev = nullptr;
  record->live_next = live_head;
  if (live_head != nullptr) live_head->live_prev = record;
  live_head = record;
  record->listed = true;
  return true;
}

// The next id, or 0 once every id has been handed out: ids are never
// reused, and 0 names no thread.
os2::TID take_thread_id() {
  os2::TID seen = next_tid.load();
  do {
    if (seen == 0) return 0;
  } while (!next_tid.compare_exchange_weak(seen, seen == last_thread_id ? 0 : seen + 1));
  return seen;
}

platform_thread* new_thread_record(os2::TID tid, run_state state) {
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

constinit thread_local platform_thread* current_record = nullptr;
constinit std::atomic<platform_thread*> every_thread{nullptr};
constinit thread_local thread_block this_thread{};

platform_thread* find_thread(os2::TID tid) {
  const directory_index* index = directory.load(std::memory_order_acquire);
  if (index == nullptr || (tid >> chunk_bits) >= index->chunk_count) return nullptr;
  const directory_chunk* chunk = index->chunks[tid >> chunk_bits].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr
                          : chunk->entries[tid & (chunk_size - 1)].load(std::memory_order_acquire);
}

void learn_stack_bounds(platform_thread* record) {
  if (record->info_block.stack_base != nullptr) return;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
    record->info_block.stack_limit = low;
    record->info_block.stack_base = static_cast<char*>(low) + size;
  }
  pthread_attr_destroy(&attributes);
}

void lock_live_list() { live_lock.lock(); }
void unlock_live_list() { live_lock.unlock(); }

platform_thread* live_threads_head() { return live_head; }

// For begin_thread: a record with the next id, known to the directory and
// the live list but not yet bound to a host thread.
platform_thread* reserve_thread_record() {
  const os2::TID tid = take_thread_id();
  if (tid == 0) return nullptr;
  platform_thread* record = new_thread_record(tid, run_state::starting);
  if (record == nullptr) return nullptr;
  if (!publish_thread_record(record)) {
    // Never seen by anyone: its memory can go.
    record->~platform_thread();
    free(record);
    return nullptr;
  }
  return record;
}

void unlist_thread(platform_thread* record) {
  lock_guard<internal_lock> hold(live_lock);
  if (!record->listed) return;
  if (record->live_prev != nullptr) {
    record->live_prev->live_next = record->live_next;
  } else {
    live_head = record->live_next;
  }
  if (record->live_next != nullptr) record->live_next->live_prev = record->live_prev;
  record->listed = false;
}

// A fork copies the lists as they stand: none of their locks may be held by
// a thread that the child will not have.
void hold_thread_table_for_fork() {
  directory_lock.lock();
  live_lock.lock();
}

void release_thread_table_after_fork() {
  live_lock.unlock();
  directory_lock.unlock();
}

void forget_other_threads_after_fork() {
  platform_thread* self = current_thread();
  for (platform_thread* other = live_head; other != nullptr; other = other->live_next) {
    other->listed = false;
    if (other == self) continue;
    other->state.store(run_state::ended);
    other->kill.store(kill_state::done);
    other->ended.store(1);
    other->finished.store(1);
  }
  live_head = self;
  self->live_prev = self->live_next = nullptr;
  self->listed = true;
  // The child's only thread is a fresh host thread handle.
  self->host_thread = pthread_self();
  self->host_lwp.store(static_cast<std::int32_t>(syscall(SYS_gettid)), std::memory_order_relaxed);
}

void shrink_directory_to_ids_given() {
  lock_guard<internal_lock> hold(directory_lock);
  const os2::TID last_given = next_tid.load() - 1;
  directory_index* index = directory.load(std::memory_order_acquire);
  const std::uint32_t needed = (last_given >> chunk_bits) + 1;
  if (index == nullptr || needed >= index->chunk_count) return;
  directory_index* smaller = new_index(needed, index);
  if (smaller != nullptr) directory.store(smaller, std::memory_order_release);
}

}  // namespace platform
