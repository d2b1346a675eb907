// The soak's window on the platform's counts.  The platform offers them to
// C++ only; the soak itself is a C program written against tarnwell.h.
#include "soak_inspect.h"

#include <platform/inspect.h>

#include "core/thread_record.h"
#include "sync/mutex.h"

unsigned soak_open_semaphores(void) { return platform::inspect::open_semaphores(); }
unsigned soak_live_threads(void) { return platform::inspect::live_threads(); }
long soak_live_heap_blocks(void) { return platform::inspect::live_heap_blocks(); }
size_t soak_thread_record_size(void) { return sizeof(thread_record); }
size_t soak_mutex_record_size(void) { return sizeof(mutex_record); }
