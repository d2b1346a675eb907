/*
 * A tour of TARNWELL in one program.
 *
 * A handful of worker threads share a work queue guarded by a mutex and a
 * condition variable.  Each keeps its own statistics in thread-specific
 * data; the key's destructor adds them to the totals when the worker ends.
 * Half-way through, the main thread suspends one worker for a moment while
 * it keeps the queue full, and checks that the suspended worker did nothing
 * meanwhile while the others went on; then it resumes the worker and asks
 * every worker for a report with pthread_kill: the handler runs on the
 * worker itself.  At the end the main thread closes the queue, joins
 * everybody and checks that the account adds up.
 *
 * Exit code 0 only when every check held.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <tarnwell.h>

enum {
  WORKERS = 4,
  FIRST_BATCH = 24,
  SECOND_BATCH = 24,
  /* While one worker is suspended the queue is topped up to this length
     every millisecond, so the others never run out of work: it holds more
     than the others can do in the whole pause, even when a loaded machine
     keeps the main thread from topping it up for most of that time. */
  QUEUE_LOW_WATER = 256,
  QUEUE_CAPACITY = 8192,
  SUSPEND_MS = 100,
  SUSPEND_TRIES = 100,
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

static long job_number(int index) { return 20000 + 500L * (index % 48); }

/* --- the shared queue ---------------------------------------------------- */

static pthread_mutex_t queue_lock;
static pthread_cond_t queue_ready;
static long queue[QUEUE_CAPACITY];
static int queue_head, queue_tail; /* guarded by queue_lock */
static int queue_closed;           /* guarded by queue_lock */
static int jobs_queued;            /* written by the main thread only */

static void enqueue_locked(int count) {
  for (int i = 0; i < count && queue_tail < QUEUE_CAPACITY; ++i)
    queue[queue_tail++] = job_number(jobs_queued++);
  pthread_cond_broadcast(&queue_ready);
}

static void enqueue_jobs(int count) {
  pthread_mutex_lock(&queue_lock);
  enqueue_locked(count);
  pthread_mutex_unlock(&queue_lock);
}

/* Tops the queue up to QUEUE_LOW_WATER and answers how many jobs were still
   waiting before that. */
static int top_up_queue(void) {
  pthread_mutex_lock(&queue_lock);
  const int waiting = queue_tail - queue_head;
  if (waiting < QUEUE_LOW_WATER) enqueue_locked(QUEUE_LOW_WATER - waiting);
  pthread_mutex_unlock(&queue_lock);
  return waiting;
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
/* 1 while a worker works on a job, outside the queue's lock. */
static volatile int computing[WORKERS];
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
    computing[stats->id] = 1;
    stats->primes += count_primes_below(job);
    jobs_done_by[stats->id] = ++stats->jobs;
    computing[stats->id] = 0;
  }
  return (void *)(intptr_t)stats->jobs;
}

/* --- the main thread ------------------------------------------------------ */

static void sleep_ms(long ms) {
  struct timespec pause_for = {ms / 1000, (ms % 1000) * 1000000L};
  /* The host's sleep (the parentheses pass tarnwell.h's refusal): the main
     thread's pauses are not to be cut short. */
  (nanosleep)(&pause_for, NULL);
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

/* Suspends the worker in the middle of a job, never while it holds the
   queue's lock (the others could not go on then): a stop that lands outside
   a job is undone and tried again.  0 once it holds, -1 if it never did. */
static int suspend_inside_a_job(int w) {
  for (int tries = 0; tries < SUSPEND_TRIES; ++tries) {
    for (int waited = 0; !computing[w] && waited < WAIT_LIMIT_MS; ++waited) sleep_ms(1);
    const int done = jobs_done_by[w];
    if (pthread_suspend_np(workers[w]) != 0) return -1;
    if (computing[w] && jobs_done_by[w] == done) return 0;
    pthread_resume_np(workers[w]);
  }
  return -1;
}

static int failures;

static void check(int held, const char *what) {
  printf("  [%s] %s\n", held ? "ok" : "FAILED", what);
  if (!held) ++failures;
}

static void usage(FILE *to) {
  fprintf(to,
          "usage: tarnwell_demo [--help]\n"
          "\n"
          "A tour of TARNWELL: %d worker threads count primes for jobs on one queue\n"
          "guarded by a mutex and a condition variable, with statistics in\n"
          "thread-specific data.  The main thread suspends one worker for %d ms\n"
          "while it keeps the queue full, resumes it, sends every worker SIGUSR1\n"
          "(each runs the handler on its own thread), then closes the queue and\n"
          "joins them.  It prints what each worker did, the jobs done and queued in\n"
          "all, and a list of checks.\n"
          "\n"
          "Exit code: 0 when every check held, 1 when one failed, 2 for a bad\n"
          "argument.\n",
          WORKERS, SUSPEND_MS);
}

int main(int argc, char **argv) {
  if (argc > 1) {
    const int asked = strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0;
    usage(asked ? stdout : stderr);
    return asked && argc == 2 ? 0 : 2;
  }
  printf("TARNWELL demo: %d workers on one queue\n\n", WORKERS);
  pthread_mutex_init(&queue_lock, NULL);
  pthread_mutex_init(&totals_lock, NULL);
  pthread_cond_init(&queue_ready, NULL);
  pthread_key_create(&stats_key, retire_stats);

  int created = 0;
  for (int i = 0; i < WORKERS; ++i)
    created += pthread_create(&workers[i], NULL, worker, (void *)(intptr_t)i) == 0;
  printf("Started %d worker threads.\n", created);

  enqueue_jobs(FIRST_BATCH);
  printf("Queued %d jobs.\n", FIRST_BATCH);
  for (int waited = 0; jobs_done() < FIRST_BATCH / 3 && waited < WAIT_LIMIT_MS; ++waited)
    sleep_ms(1);

  /* One worker stops for a moment; the others go on, with work queued for
     them all the time: the suspended one must do nothing, the others must
     not stop. */
  const int paused = 1;
  top_up_queue(); /* the first batch may be nearly gone by now */
  const int suspend_result = suspend_inside_a_job(paused);
  const int before = jobs_done_by[paused];
  const int others_before = jobs_done() - before;
  /* Full before the pause begins: what the catching of the worker inside a
     job took from the queue is not counted against the pause. */
  top_up_queue();
  int fewest_waiting = QUEUE_CAPACITY;
  for (int elapsed = 0; elapsed < SUSPEND_MS; ++elapsed) {
    const int waiting = top_up_queue();
    if (waiting < fewest_waiting) fewest_waiting = waiting;
    sleep_ms(1);
  }
  const int during = jobs_done_by[paused] - before;
  const int others_during = jobs_done() - before - others_before;
  const int resume_result = suspend_result == 0 ? pthread_resume_np(workers[paused]) : -1;
  printf(
      "Suspended worker %d for %d ms with work queued all along (never fewer than %d\n"
      "jobs waiting): it did %d jobs meanwhile, the others %d.\n",
      paused + 1, SUSPEND_MS, fewest_waiting, during, others_during);

  /* Ask every worker for a report.  Each takes it at its next safe point:
     its next lock of the queue, or the end of its wait for work. */
  int kill_failures = 0;
  for (int i = 0; i < WORKERS; ++i) kill_failures += pthread_kill(workers[i], SIGUSR1) != 0;
  enqueue_jobs(SECOND_BATCH);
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
    printf("  worker %d: %4d jobs, reported %d time%s\n", i + 1, jobs_done_by[i], reports_by[i],
           reports_by[i] == 1 ? "" : "s");
    reports_on_own_thread &= report_thread[i] == workers[i];
  }
  /* The account to check by eye: the workers' jobs add up to every job
     queued, the two batches and what kept the queue full during the pause. */
  printf(
      "  in all:   %4d jobs done of %d queued (%d and %d in the two batches,\n"
      "            %d to keep the queue full around the suspension of worker %d)\n",
      jobs_done(), jobs_queued, FIRST_BATCH, SECOND_BATCH, jobs_queued - FIRST_BATCH - SECOND_BATCH,
      paused + 1);

  long expected_primes = 0;
  for (int i = 0; i < jobs_queued; ++i) expected_primes += count_primes_below(job_number(i));

  printf("\nChecks:\n");
  check(created == WORKERS, "every worker started");
  check(suspend_result == 0 && resume_result == 0, "the worker was suspended and resumed");
  check(fewest_waiting > 0, "work stayed queued while it was suspended");
  check(during == 0, "the suspended worker did no work while suspended");
  check(others_during > 0, "the other workers went on meanwhile");
  check(kill_failures == 0, "pthread_kill reached every worker");
  check(all_reported() && reports_on_own_thread, "every worker reported once, on its own thread");
  check(joined == WORKERS, "every worker was joined");
  check(jobs_done() == jobs_queued, "the jobs done add up to every job queued");
  check(jobs_by_exit_values == jobs_queued, "the exit values add up to every job");
  check(destructor_runs == WORKERS, "the statistics destructor ran once per worker");
  check(total_jobs == jobs_queued && total_primes == expected_primes,
        "the totals the destructors left match a serial run");

  pthread_key_delete(stats_key);
  pthread_cond_destroy(&queue_ready);
  pthread_mutex_destroy(&totals_lock);
  pthread_mutex_destroy(&queue_lock);

  printf("\n%s\n", failures == 0 ? "Every check held." : "Some checks FAILED.");
  return failures == 0 ? 0 : 1;
}
