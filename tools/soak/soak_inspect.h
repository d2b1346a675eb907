/* What the soak reads of the platform's and the library's state: the
   platform's own counts, and the size of the records that the library
   keeps for the life of the process. */
#ifndef SOAK_INSPECT_H
#define SOAK_INSPECT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Semaphore handles of either kind open right now. */
unsigned soak_open_semaphores(void);
/* Threads the platform has met that have not ended yet. */
unsigned soak_live_threads(void);
/* Blocks of the C runtime heap handed out and not given back. */
long soak_live_heap_blocks(void);
/* Bytes that a thread, and a mutex, keep for the life of the process:
   their records are never freed, so every thread made and every mutex
   initialised adds this much. */
size_t soak_kept_per_thread(void);
size_t soak_kept_per_mutex(void);

#ifdef __cplusplus
}
#endif

#endif
