/* A program whose platform mechanics send real-time signals all the time:
   one thread suspended and resumed again and again while it spins.  Under
   gdb with tarnwell.gdb it must run to its end without a stop; at
   checkpoint() its second thread shows its TARNWELL id as its name. */
#include <stdio.h>

#include <tarnwell.h>

static volatile int stop;

static void *spin(void *unused) {
  (void)unused;
  while (!stop) pthread_yield();
  return NULL;
}

/* Where the test's breakpoint stops; kept out of line for it. */
__attribute__((noinline)) void checkpoint(void) { __asm__ volatile(""); }

int main(void) {
  pthread_t spinner;
  if (pthread_create(&spinner, NULL, spin, NULL) != 0) return 1;
  for (int round = 0; round < 200; ++round) {
    if (pthread_suspend_np(spinner) != 0 || pthread_resume_np(spinner) != 0) return 1;
  }
  checkpoint();
  stop = 1;
  if (pthread_join(spinner, NULL) != 0) return 1;
  puts("subject done");
  return 0;
}
