/* A small program for the valgrind tools.  Worker threads take a mutex in
   turn, broadcast a condition that another thread waits on with time-outs,
   and keep their counts in thread-specific data; one thread waits for a
   file lock that another handle holds until pthread_kill ends the wait.
   Every thread hands its result back as its exit value, the one way of
   passing data that the tools see as ordered (they do not know the
   library's mutexes), and the program prints "ok" when every part answered
   as it should.

   valgrind_subject LOCKFILE [race]: with "race", two threads also add to a
   counter of the program's own without a lock, which the tools must
   report whatever the suppressions. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <tarnwell.h>

enum { WORKERS = 3, ROUNDS = 40, TIMED_WAITS = 5 };

static pthread_mutex_t lock;
static pthread_cond_t changed;
static pthread_key_t count_key;

static void drop_count(void *value) { (void)value; }

static void *worker(void *arg) {
  long mine = 0;
  (void)arg;
  for (int round = 0; round < ROUNDS; ++round) {
    pthread_mutex_lock(&lock);
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    pthread_setspecific(count_key, (void *)++mine);
    if (round % 8 == 0) pthread_yield();
  }
  return pthread_getspecific(count_key);
}

/* Waits on the condition with short deadlines: woken by a broadcast it
   holds the mutex again, timed out it does not. */
static void *timed_waiter(void *arg) {
  long returns = 0;
  (void)arg;
  for (int i = 0; i < TIMED_WAITS; ++i) {
    struct timeval now;
    gettimeofday(&now, NULL);
    struct timespec deadline = {now.tv_sec, (now.tv_usec + 10000) * 1000L};
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&lock);
    const int result = pthread_cond_timedwait(&changed, &lock, &deadline);
    if (result == 0) pthread_mutex_unlock(&lock);
    returns += result == 0 || result == ETIMEDOUT;
  }
  return (void *)returns;
}

/* Written and read by the waiting thread only. */
static volatile int handled;
static void on_usr1(int sig) { handled = sig; }

/* 1 when the wait ended with EINTR and the handler ran afterwards.  A
   signal that comes before the wait begins ends it after one try, so the
   answer is the same either way. */
static void *lock_waiter(void *handle) {
  struct tw_flock range = {1, 0, 0, 10};
  signal(SIGUSR1, on_usr1);
  const int result = _fcntl((int)(long)handle, F_SETLKW, &range);
  const int error = errno;
  pthread_yield(); /* the signal's handler runs at this safe point */
  return (void *)(long)(result == -1 && error == EINTR && handled == SIGUSR1);
}

static long unguarded;
static int racers_started;
/* Both racers touch the counter once more after both have started, so
   that nothing the library does between two threads' starts and ends can
   order the two accesses. */
static void *racer(void *arg) {
  unguarded = unguarded + 1;
  __atomic_add_fetch(&racers_started, 1, __ATOMIC_SEQ_CST);
  while (__atomic_load_n(&racers_started, __ATOMIC_SEQ_CST) < 2) pthread_yield();
  unguarded = unguarded + 1;
  return arg;
}

static void race_on_purpose(void) {
  pthread_t racers[2];
  for (int i = 0; i < 2; ++i) pthread_create(&racers[i], NULL, racer, NULL);
  for (int i = 0; i < 2; ++i) pthread_join(racers[i], NULL);
}

int main(int argc, char **argv) {
  pthread_t workers[WORKERS], waiter, sleeper;
  struct tw_flock range = {1, 0, 0, 10};
  int holder, waiting_handle, i;
  long rounds = 0;
  void *value = NULL;
  if (argc < 2) return 2;
  if (argc > 2 && strcmp(argv[2], "race") == 0) race_on_purpose();

  pthread_mutex_init(&lock, NULL);
  pthread_cond_init(&changed, NULL);
  pthread_key_create(&count_key, drop_count);
  pthread_create(&sleeper, NULL, timed_waiter, NULL);
  for (i = 0; i < WORKERS; ++i) pthread_create(&workers[i], NULL, worker, NULL);
  for (i = 0; i < WORKERS; ++i) {
    pthread_join(workers[i], &value);
    rounds += (long)value;
  }
  pthread_join(sleeper, &value);
  const long timed_returns = (long)value;

  holder = open(argv[1], O_RDWR | O_CREAT, 0600);
  waiting_handle = open(argv[1], O_RDWR);
  if (holder < 0 || waiting_handle < 0 || _fcntl(holder, F_SETLK, &range) != 0) return 3;
  pthread_create(&waiter, NULL, lock_waiter, (void *)(long)waiting_handle);
  _sleep2(200); /* most likely into its wait by now */
  pthread_kill(waiter, SIGUSR1);
  pthread_join(waiter, &value);

  if (rounds != WORKERS * ROUNDS || timed_returns != TIMED_WAITS || value != (void *)1) {
    printf("rounds %ld of %d, timed waits %ld of %d, lock wait cut short: %s\n", rounds,
           WORKERS * ROUNDS, timed_returns, TIMED_WAITS, value == (void *)1 ? "yes" : "no");
    return 1;
  }
  puts("ok");
  return 0;
}
