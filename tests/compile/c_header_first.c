/* tarnwell.h before the host's headers: their later inclusion changes
   nothing. */
#include <tarnwell.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Checks two constants at compile time, then runs a default mutex and the random generator,
   exiting with 1 at the first mismatch. */
_Static_assert(SIGUSR1 == 16, "signal numbers are the C runtime's");
_Static_assert(ETIMEDOUT == 60, "error numbers are the C runtime's");

int main(void) {
  pthread_mutex_t m;
  if (pthread_mutex_init(&m, NULL) != 0) return 1;
  if (pthread_mutex_lock(&m) != 0) return 1;
  /* The holder's second lock is refused, not counted, so one unlock frees the mutex. */
  if (pthread_mutex_lock(&m) != EDEADLK) return 1;
  if (pthread_mutex_unlock(&m) != 0) return 1;
  if (pthread_mutex_destroy(&m) != 0) return 1;
  if (random() != 2078917053L) return 1;
  puts("ok");
  return 0;
}
