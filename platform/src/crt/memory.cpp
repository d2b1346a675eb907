// The C runtime heap.  Each call is a busy section: a thread stopped or
// killed while it holds the host heap's lock would hang every later
// allocation of the process.
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <platform/crt.h>

#include "crt/memory.h"
#include "host/busy_section.h"
#include "host/faults_internal.h"

namespace platform {

// One relaxed add per call: the heap is not on any hot path of the library.
std::atomic<long> heap_blocks_in_use{0};

long crt_heap_blocks_in_use() { return heap_blocks_in_use.load(std::memory_order_relaxed); }

}  // namespace platform

namespace crt {

using namespace platform;

void* malloc(std::size_t size) {
  if (faults::consume_fault(faults::fault::allocation)) {
    errno = crt::err::nomem;
    return nullptr;
  }
  busy_section busy;
  void* block = ::malloc(size);
  if (block != nullptr) heap_blocks_in_use.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  if (faults::consume_fault(faults::fault::allocation)) {
    errno = crt::err::nomem;
    return nullptr;
  }
  busy_section busy;
  void* block = ::aligned_alloc(alignment, size);
  if (block != nullptr) heap_blocks_in_use.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void free(void* block) {
  if (block == nullptr) return;
  heap_blocks_in_use.fetch_sub(1, std::memory_order_relaxed);
  busy_section busy;
  ::free(block);
}

}  // namespace crt
