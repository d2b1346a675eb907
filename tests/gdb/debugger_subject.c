/* A program whose threads stand still in the waits the debugger view must
   show: a mutex wait behind a holder that waits on a condition, a _pause
   with a blocked signal pending, a thread created suspended, one thread
   that has ended, and the library's two helper threads: the alarm timer
   and the poller of a select that waits.  It prints "ready" once they all
   stand, then sleeps until it is killed (at most two minutes). */
#include <tarnwell.h>

static pthread_mutex_t held_mutex;
static pthread_mutex_t holder_mutex;
static pthread_cond_t never_signalled;
static volatile int standing;

static void *holder(void *arg) {
  (void)arg;
  pthread_mutex_lock(&held_mutex);
  pthread_mutex_lock(&holder_mutex);
  __atomic_add_fetch(&standing, 1, __ATOMIC_SEQ_CST);
  for (;;) pthread_cond_wait(&never_signalled, &holder_mutex);
  return NULL;
}

static void *mutex_waiter(void *arg) {
  (void)arg;
  __atomic_add_fetch(&standing, 1, __ATOMIC_SEQ_CST);
  pthread_mutex_lock(&held_mutex);
  return NULL;
}

static void *pauser(void *arg) {
  sigset_t usr2 = 1u << (SIGUSR2 - 1);
  (void)arg;
  pthread_sigmask(SIG_BLOCK, &usr2, NULL);
  __atomic_add_fetch(&standing, 1, __ATOMIC_SEQ_CST);
  for (;;) _pause();
  return NULL;
}

static void *selecter(void *arg) {
  (void)arg;
  __atomic_add_fetch(&standing, 1, __ATOMIC_SEQ_CST);
  /* Nothing to wait for and no time-out: its poller polls until the end. */
  for (;;) select(0, NULL, NULL, NULL, NULL);
  return NULL;
}

static void *ends_at_once(void *arg) { return arg; }

static void *never_resumed(void *arg) { return arg; }

static void wait_until_standing(int count) {
  while (__atomic_load_n(&standing, __ATOMIC_SEQ_CST) < count) pthread_yield();
}

int main(void) {
  pthread_t threads[4], ended, suspended;
  pthread_attr_t suspend_attr;
  int i;

  pthread_mutex_init(&held_mutex, NULL);
  pthread_mutex_init(&holder_mutex, NULL);
  pthread_cond_init(&never_signalled, NULL);

  pthread_create(&threads[0], NULL, holder, NULL);
  wait_until_standing(1);
  pthread_create(&threads[1], NULL, mutex_waiter, NULL);
  pthread_create(&threads[2], NULL, pauser, NULL);
  wait_until_standing(3);
  pthread_kill(threads[2], SIGUSR2);
  pthread_create(&threads[3], NULL, selecter, NULL);
  wait_until_standing(4);

  /* The alarm starts the timer thread; it is due long after the test, and
     this thread ignores it anyway. */
  signal(SIGALRM, SIG_IGN);
  alarm(1000);

  pthread_attr_init(&suspend_attr);
  pthread_attr_setcreatesuspend_np(&suspend_attr);
  pthread_create(&suspended, &suspend_attr, never_resumed, NULL);

  pthread_create(&ended, NULL, ends_at_once, NULL);
  pthread_join(ended, NULL);

  /* Let the waiters get from their last store into their waits. */
  for (i = 0; i < 50; ++i) pthread_yield();
  printf("ready\n");
  fflush(stdout);
  /* The host's sleep, in parentheses past tarnwell.h's: thread 1 is to be
     seen running, not waiting in the library. */
  for (i = 0; i < 120; ++i) (sleep)(1);
  return 1;
}
