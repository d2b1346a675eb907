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
/* The platform's number of a thread.  The platform numbers every thread it
   meets in order, its own helper threads too, and keeps a record for each:
   the number of a thread just made is how many records there are. */
struct thread_record;
unsigned soak_thread_id(const struct thread_record *thread);

/* Bytes that a thread, and a mutex, keep for the life of the process:
   their records are never freed, so every thread made and every mutex
   initialised adds this much. */
size_t soak_kept_per_thread(void);
/* Of those, the bytes of the platform's record alone: a helper thread of the
   platform (select's polling thread) keeps only that one. */
size_t soak_kept_per_platform_thread(void);
size_t soak_kept_per_mutex(void);

#ifdef __cplusplus
}
#endif

#endif
