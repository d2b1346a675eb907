// The soak's window on the platform's counts.  The platform offers them to
// C++ only; the soak itself is a C program written against tarnwell.h.
// The record sizes come from the private headers of the library and the
// platform: what a thread keeps for the life of the process is a record on
// each side.
#include "soak_inspect.h"

#include <platform/inspect.h>

#include "host/thread_table.h"

#include "core/thread_record.h"
#include "sync/mutex.h"

namespace {
// The host allocator's header of a block, and the platform's directory
// slot that points to its record.
constexpr size_t HEAP_BLOCK_OVERHEAD = 16;
constexpr size_t DIRECTORY_SLOT = sizeof(void*);
}  // namespace

unsigned soak_open_semaphores(void) { return platform::inspect::open_semaphores(); }
unsigned soak_live_threads(void) { return platform::inspect::live_threads(); }
long soak_live_heap_blocks(void) { return platform::inspect::live_heap_blocks(); }
unsigned soak_thread_id(const thread_record* thread) { return thread->tid; }
size_t soak_kept_per_platform_thread(void) {
  return sizeof(platform::platform_thread) + HEAP_BLOCK_OVERHEAD + DIRECTORY_SLOT;
}
size_t soak_kept_per_thread(void) {
  return sizeof(thread_record) + HEAP_BLOCK_OVERHEAD + soak_kept_per_platform_thread();
}
size_t soak_kept_per_mutex(void) { return sizeof(mutex_record) + HEAP_BLOCK_OVERHEAD; }
