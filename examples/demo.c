/*
 * A tour of TARNWELL in one program.
 *
 * A handful of worker threads share a work queue guarded by a mutex and a
 * condition variable.  Each keeps its own statistics in thread-specific
 * data; the key's destructor adds them to the totals when the worker ends.
 * Half-way through, the main thread suspends one worker for a moment and
 * resumes it, then asks every worker for a report with pthread_kill: the
 * handler runs on the worker itself.  At the end the main thread closes the
 * queue, joins everybody and checks that the account adds up.
 *
 * Exit code 0 only when every check held.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <tarnwell.h>

enum {
  WORKERS = 4,
  FIRST_BATCH = 24,
  SECOND_BATCH = 24,
  JOBS = FIRST_BATCH + SECOND_BATCH,
  QUEUE_CAPACITY = JOBS,
  SUSPEND_MS = 100,
  WAIT_LIMIT_MS = 10000
};

/* --- the work ------------------------------------------------------------ */

/* A job: count the primes below its number, slowly enough that the threads
   overlap. */
static long count_primes_below(long limit) {
  long count = 0;
  for (long n = 2; n < limit; ++n) {
    int prime = 1;
    for (long d = 2; d * d <= n; ++d)
      if (n % d == 0) {
        prime = 0;
        break;
      }
    count += prime;
  }
  return count;
}

static long job_number(int index) { return 20000 + 500L * index; }

/* --- the shared queue ---------------------------------------------------- */

static pthread_mutex_t queue_lock;
static pthread_cond_t queue_ready;
static long queue[QUEUE_CAPACITY];
static int queue_head, queue_tail; /* guarded by queue_lock */
static int queue_closed;           /* guarded by queue_lock */

static void enqueue_jobs(int first, int count) {
  pthread_mutex_lock(&queue_lock);
  for (int i = first; i < first + count; ++i) queue[queue_tail++] = job_number(i);
  pthread_cond_broadcast(&queue_ready);
  pthread_mutex_unlock(&queue_lock);
}

static void close_queue(void) {
  pthread_mutex_lock(&queue_lock);
  queue_closed = 1;
  pthread_cond_broadcast(&queue_ready);
  pthread_mutex_unlock(&queue_lock);
}

/* The next job, or 0 once the queue is closed and empty. */
static long take_job(void) {
  long job = 0;
  pthread_mutex_lock(&queue_lock);
  while (queue_head == queue_tail && !queue_closed) pthread_cond_wait(&queue_ready, &queue_lock);
  if (queue_head != queue_tail) job = queue[queue_head++];
  pthread_mutex_unlock(&queue_lock);
  return job;
}

/* --- per-thread statistics ------------------------------------------------ */

struct worker_stats {
  int id;
  int jobs;
  long primes;
  int reports;
};

static pthread_key_t stats_key;

/* Totals, filled in by the key's destructor as each worker ends. */
static pthread_mutex_t totals_lock;
static int total_jobs, destructor_runs;
static long total_primes;

static void retire_stats(void *value) {
  struct worker_stats *stats = value;
  pthread_mutex_lock(&totals_lock);
  total_jobs += stats->jobs;
  total_primes += stats->primes;
  ++destructor_runs;
  pthread_mutex_unlock(&totals_lock);
  free(stats);
}

/* Progress that the main thread may watch while the workers run. */
static volatile int jobs_done_by[WORKERS];
static volatile int reports_by[WORKERS];
static volatile pthread_t report_thread[WORKERS];

/* --- the workers ---------------------------------------------------------- */

static pthread_t workers[WORKERS];

/* Runs on the worker that was signalled, at a safe point inside one of its
   library calls, so it may use the library freely. */
static void report(int sig) {
  (void)sig;
  struct worker_stats *stats = pthread_getspecific(stats_key);
  if (stats == NULL) return;
  ++stats->reports;
  report_thread[stats->id] = pthread_self();
  reports_by[stats->id] = stats->reports;
}

static void *worker(void *argument) {
  struct worker_stats *stats = calloc(1, sizeof *stats);
  stats->id = (int)(intptr_t)argument;
  pthread_setspecific(stats_key, stats);

  /* Actions belong to the thread: each worker installs its own. */
  struct signal_action on_report = {report, 0, 0};
  _sigaction(SIGUSR1, &on_report, NULL);

  long job;
  while ((job = take_job()) != 0) {
    stats->primes += count_primes_below(job);
    jobs_done_by[stats->id] = ++stats->jobs;
  }
  return (void *)(intptr_t)stats->jobs;
}

/* --- the main thread ------------------------------------------------------ */

static void sleep_ms(long ms) {
  struct timespec pause_for = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause_for, NULL);
}

static int jobs_done(void) {
  int sum = 0;
  for (int i = 0; i < WORKERS; ++i) sum += jobs_done_by[i];
  return sum;
}

static int all_reported(void) {
  for (int i = 0; i < WORKERS; ++i)
    if (reports_by[i] != 1) return 0;
  return 1;
}

static int failures;

static void check(int held, const char *what) {
  printf("  [%s] %s\n", held ? "ok" : "FAILED", what);
  if (!held) ++failures;
}

int main(void) {
  printf("TARNWELL demo: %d workers, %d jobs on one queue\n\n", WORKERS, JOBS);
  pthread_mutex_init(&queue_lock, NULL);
  pthread_mutex_init(&totals_lock, NULL);
  pthread_cond_init(&queue_ready, NULL);
  pthread_key_create(&stats_key, retire_stats);

  int created = 0;
  for (int i = 0; i < WORKERS; ++i) created += pthread_create(&workers[i], NULL, worker, (void *)(intptr_t)i) == 0;
  printf("Started %d worker threads.\n", created);

  enqueue_jobs(0, FIRST_BATCH);
  printf("Queued %d jobs.\n", FIRST_BATCH);
  for (int waited = 0; jobs_done() < FIRST_BATCH / 3 && waited < WAIT_LIMIT_MS; ++waited) sleep_ms(1);

  /* One worker stops for a moment; the others go on. */
  const int paused = 1;
  const int suspend_result = pthread_suspend_np(workers[paused]);
  sleep_ms(SUSPEND_MS / 5); /* let the stop take hold */
  const int before = jobs_done_by[paused];
  const int others_before = jobs_done() - before;
  sleep_ms(SUSPEND_MS);
  const int during = jobs_done_by[paused] - before;
  const int others_during = jobs_done() - before - others_before;
  const int resume_result = pthread_resume_np(workers[paused]);
  printf("Suspended worker %d for %d ms: it did %d jobs meanwhile, the others %d.\n", paused + 1,
         SUSPEND_MS, during, others_during);

  /* Ask every worker for a report.  Each takes it at its next safe point:
     its next lock of the queue, or the end of its wait for work. */
  int kill_failures = 0;
  for (int i = 0; i < WORKERS; ++i) kill_failures += pthread_kill(workers[i], SIGUSR1) != 0;
  enqueue_jobs(FIRST_BATCH, SECOND_BATCH);
  printf("Sent SIGUSR1 to every worker and queued %d more jobs.\n", SECOND_BATCH);

  close_queue();
  int joined = 0, jobs_by_exit_values = 0;
  for (int i = 0; i < WORKERS; ++i) {
    void *value = NULL;
    if (pthread_join(workers[i], &value) == 0) {
      ++joined;
      jobs_by_exit_values += (int)(intptr_t)value;
    }
  }

  printf("\nWhat each worker did:\n");
  int reports_on_own_thread = 1;
  for (int i = 0; i < WORKERS; ++i) {
    printf("  worker %d: %2d jobs, reported %d time%s\n", i + 1, jobs_done_by[i], reports_by[i],
           reports_by[i] == 1 ? "" : "s");
    reports_on_own_thread &= report_thread[i] == workers[i];
  }

  long expected_primes = 0;
  for (int i = 0; i < JOBS; ++i) expected_primes += count_primes_below(job_number(i));

  printf("\nChecks:\n");
  check(created == WORKERS, "every worker started");
  check(suspend_result == 0 && resume_result == 0, "the worker was suspended and resumed");
  check(during == 0, "the suspended worker did no work while suspended");
  check(kill_failures == 0, "pthread_kill reached every worker");
  check(all_reported() && reports_on_own_thread, "every worker reported once, on its own thread");
  check(joined == WORKERS, "every worker was joined");
  check(jobs_by_exit_values == JOBS, "the exit values add up to every job");
  check(destructor_runs == WORKERS, "the statistics destructor ran once per worker");
  check(total_jobs == JOBS && total_primes == expected_primes,
        "the totals the destructors left match a serial run");

  pthread_key_delete(stats_key);
  pthread_cond_destroy(&queue_ready);
  pthread_mutex_destroy(&totals_lock);
  pthread_mutex_destroy(&queue_lock);

  printf("\n%s\n", failures == 0 ? "Every check held." : "Some checks FAILED.");
  return failures == 0 ? 0 : 1;
}
