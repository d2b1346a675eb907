/* The POSIX signal spellings after tarnwell.h reach the library and the C
   runtime with its one-word set and its numbers, never the host's calls:
   the host's sigemptyset would write 128 bytes into the 4-byte set, and its
   kill would send host signal 16 for SIGUSR1. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <tarnwell.h>

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
      return 1;                                                                     \
    }                                                                               \
  } while (0)

static volatile sig_atomic_t usr1_runs, usr2_runs;
static void on_usr1(int sig) { usr1_runs += sig == SIGUSR1; }
static void on_usr2(int sig) { usr2_runs += sig == SIGUSR2; }

static int wait_for(volatile sig_atomic_t *count, int value) {
  for (int tries = 0; tries < 10000 && *count < value; ++tries) pthread_yield();
  return *count >= value;
}

/* The set lies between two guard words: a write past its 4 bytes shows. */
struct guarded_set {
  uint32_t before;
  sigset_t set;
  uint32_t after;
};

static int set_calls(void) {
  struct guarded_set g = {0xA5A5A5A5u, 0, 0x5A5A5A5Au};
  CHECK(sigfillset(&g.set) == 0 && g.set == 0x0FFFFFFFu);
  CHECK(sigemptyset(&g.set) == 0 && g.set == 0);
  CHECK(sigaddset(&g.set, SIGUSR1) == 0 && g.set == 0x8000u);
  CHECK(sigismember(&g.set, SIGUSR1) == 1 && sigismember(&g.set, SIGUSR2) == 0);
  CHECK(sigdelset(&g.set, SIGUSR1) == 0 && g.set == 0);
  CHECK(g.before == 0xA5A5A5A5u && g.after == 0x5A5A5A5Au);
  errno = 0;
  CHECK(sigaddset(&g.set, 29) == -1 && errno == EINVAL);
  CHECK(sigismember(&g.set, 0) == -1);
  return 0;
}

static int action_and_kill(void) {
  struct sigaction sa, old;
  sa.sa_handler = on_usr1;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  CHECK(sigaction(SIGUSR1, &sa, &old) == 0);
  CHECK(old.sa_handler == SIG_DFL);
  CHECK(sigaction(SIGUSR1, NULL, &old) == 0 && old.sa_handler == on_usr1);
  errno = 0;
  CHECK(sigaction(SIGKILL, &sa, NULL) == -1 && errno == EINVAL);
  /* The C runtime's _kill: the process signal is taken on thread 1, this
     thread, by the handler above. */
  CHECK(kill(getpid(), SIGUSR1) == 0);
  CHECK(wait_for(&usr1_runs, 1));
  return 0;
}

static int mask_and_pending(void) {
  struct sigaction sa;
  sa.sa_handler = on_usr2;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  CHECK(sigaction(SIGUSR2, &sa, NULL) == 0);
  sigset_t usr2, pending, old;
  sigemptyset(&usr2);
  sigaddset(&usr2, SIGUSR2);
  CHECK(sigprocmask(SIG_BLOCK, &usr2, &old) == 0);
  CHECK(raise(SIGUSR2) == 0 && usr2_runs == 0);
  CHECK(sigpending(&pending) == 0 && pending == usr2);
  CHECK(sigprocmask(SIG_SETMASK, &old, NULL) == 0);
  CHECK(usr2_runs == 1);
  return 0;
}

/* A thread that sends SIGUSR1 to the main thread, once, or again and again
   until the main thread is back from its wait. */
static pthread_t main_thread;
static volatile int main_is_back;
static void *send_usr1_once(void *unused) {
  (void)unused;
  pthread_kill(main_thread, SIGUSR1);
  return NULL;
}
static void *send_usr1_until_back(void *unused) {
  (void)unused;
  struct timespec millisecond = {0, 1000000};
  for (int tries = 0; tries < 10000 && !main_is_back; ++tries) {
    pthread_kill(main_thread, SIGUSR1);
    (nanosleep)(&millisecond,
                NULL); /* the host's sleep, in parentheses past the header's refusal */
  }
  return NULL;
}

static int waits(void) {
  main_thread = pthread_self();
  pthread_t sender;
  const int before = usr1_runs;
  /* The usual pattern: block, start what will signal, then wait with the
     signal unblocked.  The signal cannot slip in before the wait. */
  sigset_t usr1, nothing, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigemptyset(&nothing);
  CHECK(sigprocmask(SIG_BLOCK, &usr1, &old) == 0);
  CHECK(pthread_create(&sender, NULL, send_usr1_once, NULL) == 0);
  errno = 0;
  CHECK(sigsuspend(&nothing) == -1 && errno == EINTR);
  CHECK(usr1_runs == before + 1);
  CHECK(pthread_join(sender, NULL) == 0);
  CHECK(sigprocmask(SIG_SETMASK, &old, NULL) == 0);

  /* pause has no mask to close that window: the sender repeats. */
  CHECK(pthread_create(&sender, NULL, send_usr1_until_back, NULL) == 0);
  errno = 0;
  const int paused = pause();
  main_is_back = 1;
  /* _pause answers the EINTR number itself, not -1. */
  CHECK(paused == EINTR && errno == EINTR);
  CHECK(usr1_runs > before + 1);
  CHECK(pthread_join(sender, NULL) == 0);
  return 0;
}

static int error_texts(void) {
  CHECK(ETIMEDOUT == 60 && strcmp(strerror(ETIMEDOUT), "Connection timed out") == 0);
  CHECK(strcmp(strerror(EDEADLK), "Resource deadlock avoided") == 0);
  CHECK(strcmp(strerror(ENOSYS), "Function not implemented") == 0);
  CHECK(strcmp(strerror(EINVAL), "Invalid argument") == 0);

  /* perror writes its line to the standard error stream: catch it in a
     file for the length of the call. */
  FILE *capture = tmpfile();
  CHECK(capture != NULL);
  fflush(stderr);
  const int saved_stderr = dup(2);
  dup2(fileno(capture), 2);
  errno = ETIMEDOUT;
  perror("wait");
  fflush(stderr);
  dup2(saved_stderr, 2);
  close(saved_stderr);
  char line[64] = {0};
  rewind(capture);
  CHECK(fgets(line, sizeof line, capture) != NULL);
  fclose(capture);
  CHECK(strcmp(line, "wait: Connection timed out\n") == 0);
  return 0;
}

int main(void) {
  if (set_calls() || action_and_kill() || mask_and_pending() || waits() || error_texts()) return 1;
  puts("ok");
  return 0;
}
