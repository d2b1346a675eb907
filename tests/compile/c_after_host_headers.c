/* A C application that includes the host's headers first: the calls after
   tarnwell.h are TARNWELL's, with TARNWELL's numbers. */
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <tarnwell.h>

_Static_assert(SIGUSR1 == 16, "signal numbers are the C runtime's");
_Static_assert(SIG_SETMASK == 3, "mask operations are the C runtime's");
_Static_assert(sizeof(sigset_t) == 4, "a signal set is one word");
#if defined(TARNWELL_DECLARE) || defined(TARNWELL_API)
#error "tarnwell.h leaves its helper macros defined"
#endif

int main(void) {
  /* The first value of seed 1 differs from the host generator's. */
  long first = random();
  if (first != 2078917053L) {
    fprintf(stderr, "random() is not TARNWELL's: %ld\n", first);
    return 1;
  }
  pthread_t me = pthread_self();
  if (!pthread_equal(me, pthread_self())) return 1;
  puts("ok");
  return 0;
}
