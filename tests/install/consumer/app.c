/*
 * Passes 42 through a new thread and exits with 0 only if the join returns it.
 */
#include <stdio.h>
#include <tarnwell.h>

static void *worker(void *arg) {
  printf("hello from thread %p\n", (void *)pthread_self());
  return arg;
}

int main(void) {
  pthread_t t;
  void *result;
  if (pthread_create(&t, NULL, worker, (void *)42) != 0) return 1;
  pthread_join(t, &result);
  return result == (void *)42 ? 0 : 1;
}
