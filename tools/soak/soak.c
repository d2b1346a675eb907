/*
 * The soak: every kind of traffic the library serves, at once, for a given
 * time, and then a check that nothing was lost and nothing grew.
 *
 * What runs side by side:
 *   - churn: threads created in batches, half joined, half detached, with a
 *     mutex and a condition variable made and destroyed per batch;
 *   - counters: threads adding to one counter under a mutex, each keeping
 *     its own count as well;
 *   - a queue: producers and consumers on a bounded queue with two
 *     condition variables, every item a number whose sum is checked;
 *   - kill storms: one victim in each kind of wait (a mutex, a condition,
 *     _pause, _sleep2, select, recv on loopback, a waiting file lock, and
 *     suspension), and a killer that signals each one again as soon as
 *     the handler has run, exactly once, for its previous signal;
 *   - per-thread alarms: threads that arm their own alarm and wait for it;
 *   - sockets: connections on 127.0.0.1, each carrying a stream of bytes
 *     that the receiver checks one by one;
 *   - a module loaded, called and unloaded again and again.
 *
 * The run is a warm-up and the soak proper, each ended by stopping and
 * joining every thread.  The levels after the warm-up (resident memory,
 * open descriptors, semaphores, heap blocks) are the baseline; after the
 * soak they must be back within a small bound.  Thread and mutex records
 * are kept for the life of the process, so the heap grows by exactly one
 * block for each of them, and resident memory by what they take, together
 * with the platform's record of each thread it has numbered (its own helper
 * threads too: select's polling thread).
 *
 * Exit code 0 when every invariant held, 1 with the broken one named.
 */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <tarnwell.h>

#include "soak_inspect.h"

/* --- bounds of the end checks ------------------------------------------ */

enum {
  DESCRIPTOR_SLACK = 2,
  SEMAPHORE_SLACK = 4,
  /* Heap blocks beyond one per kept record: the thread index keeps each
     table it outgrows (lock-free readers may still be in it), one block a
     doubling, and a select's polling thread may not yet have freed an
     abandoned request at the moment of the count. */
  HEAP_BLOCK_SLACK = 16,
  /* Resident memory may differ by this much beyond what the kept records
     take: the host's allocator and stack cache keep some pages. */
  RESIDENT_SLACK_KIB = 8192,
  /* A signal that takes longer than this to be handled is counted lost. */
  DELIVERY_LIMIT_MS = 30000,
  SETTLE_LIMIT_MS = 10000,
  SETTLE_SAMPLES = 10,
};

/* --- counters --------------------------------------------------------------- */

typedef atomic_long counter;

static struct {
  counter threads_made, joined, detached, detached_done;
  counter mutexes_made, conds_made;
  counter counter_rounds;
  counter queue_put, queue_taken;
  counter kills;
  counter alarms_armed, alarms_rung, alarms_stray;
  counter connections, bytes_sent, bytes_received, bytes_wrong, streams_short, streams_long;
  counter modules_loaded;
  counter suspensions, resumptions;
  counter lost_signals, extra_signals;
  counter failures;
} totals;

static long read_counter(counter *c) { return atomic_load(c); }
static void bump(counter *c, long amount) { atomic_fetch_add(c, amount); }

/* The first unexpected failure of a call, named in the report. */
static pthread_mutex_t failure_lock;
static char first_failure[160];

static void failed(const char *what, int number) {
  bump(&totals.failures, 1);
  pthread_mutex_lock(&failure_lock);
  if (first_failure[0] == '\0')
    snprintf(first_failure, sizeof first_failure, "%s (errno %d)", what, number);
  pthread_mutex_unlock(&failure_lock);
}

static atomic_int stopping;
/* The kill storm ends first, and its last signals are handled, before the
   victims are told to stop. */
static atomic_int storm_over, storm_drained;
static int stop_requested(void) { return atomic_load(&stopping); }

/* Every mutex the soak makes goes through here: each one leaves a record
   behind for the life of the process, which the heap check accounts for. */
static int make_mutex(pthread_mutex_t *mutex) {
  int result = pthread_mutex_init(mutex, NULL);
  if (result == 0)
    bump(&totals.mutexes_made, 1);
  else
    failed("pthread_mutex_init", errno);
  return result;
}

static int make_thread(pthread_t *thread, void *(*start)(void *), void *arg) {
  int result = pthread_create(thread, NULL, start, arg);
  if (result == 0)
    bump(&totals.threads_made, 1);
  else
    failed("pthread_create", errno);
  return result;
}

static void join_thread(pthread_t thread) {
  if (pthread_join(thread, NULL) != 0) failed("pthread_join", errno);
}

/* --- per-thread marks for the signal handlers -------------------------------- */

/* What a handler leaves for the thread it ran on, found through
   thread-specific data: a signal sent with pthread_kill runs its handler on
   the thread it was sent to, and an alarm on the thread that armed it. */
struct marks {
  atomic_long handled; /* SIGUSR1 handler runs */
  atomic_long rung;    /* SIGALRM handler runs */
  atomic_int alarm_armed;
};

static pthread_key_t marks_key;

static void on_kill(int sig) {
  (void)sig;
  struct marks *m = pthread_getspecific(marks_key);
  if (m != NULL) atomic_fetch_add(&m->handled, 1);
}

static void on_alarm(int sig) {
  (void)sig;
  struct marks *m = pthread_getspecific(marks_key);
  if (m == NULL || !atomic_load(&m->alarm_armed)) {
    bump(&totals.alarms_stray, 1);
    return;
  }
  atomic_store(&m->alarm_armed, 0);
  atomic_fetch_add(&m->rung, 1);
}

/* Actions belong to a thread: each thread installs its own. */
static void install_handler(int sig, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  if (sigaction(sig, &action, NULL) != 0) failed("sigaction", errno);
}

/* --- churn: create, join, detach ---------------------------------------------- */

enum { CHURN_BATCH = 8, CHURN_PAUSE_MS = 40 };

static pthread_mutex_t detached_lock;
static pthread_cond_t detached_ended;

static void *short_life(void *arg) { return arg; }

static void *detached_life(void *arg) {
  (void)arg;
  pthread_mutex_lock(&detached_lock);
  bump(&totals.detached_done, 1);
  pthread_cond_signal(&detached_ended);
  pthread_mutex_unlock(&detached_lock);
  return NULL;
}

static void make_and_destroy_sync_objects(void) {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  if (make_mutex(&mutex) == 0) {
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
    if (pthread_mutex_destroy(&mutex) != 0) failed("pthread_mutex_destroy", errno);
  }
  if (pthread_cond_init(&cond, NULL) == 0) {
    bump(&totals.conds_made, 1);
    pthread_cond_signal(&cond);
    if (pthread_cond_destroy(&cond) != 0) failed("pthread_cond_destroy", errno);
  } else {
    failed("pthread_cond_init", errno);
  }
}

static void *churn_main(void *arg) {
  (void)arg;
  while (!stop_requested()) {
    pthread_t batch[CHURN_BATCH];
    int made[CHURN_BATCH];
    for (int i = 0; i < CHURN_BATCH; i++)
      made[i] =
          make_thread(&batch[i], i % 2 == 0 ? short_life : detached_life, (void *)(intptr_t)i) == 0;
    for (int i = 0; i < CHURN_BATCH; i++) {
      if (!made[i]) continue;
      if (i % 2 == 0) {
        void *value = NULL;
        if (pthread_join(batch[i], &value) != 0 || value != (void *)(intptr_t)i)
          failed("join of a churn thread", errno);
        else
          bump(&totals.joined, 1);
      } else if (pthread_detach(&batch[i]) != 0) {
        failed("pthread_detach", errno);
      } else {
        bump(&totals.detached, 1);
      }
    }
    make_and_destroy_sync_objects();
    /* Every record stays for the life of the process: a pause per batch
       keeps a long soak's kept records to tens of megabytes. */
    _sleep2(CHURN_PAUSE_MS);
  }
  /* Every detached thread reports its end before the phase counts it. */
  pthread_mutex_lock(&detached_lock);
  while (read_counter(&totals.detached_done) < read_counter(&totals.detached))
    pthread_cond_wait(&detached_ended, &detached_lock);
  pthread_mutex_unlock(&detached_lock);
  return NULL;
}

/* --- counters under one mutex --------------------------------------------------- */

enum { COUNTER_THREADS = 3, COUNTER_STEPS = 500 };

static pthread_mutex_t shared_counter_lock;
static long shared_counter;
static long own_counts[COUNTER_THREADS];

static void *counter_main(void *arg) {
  long *own = arg;
  while (!stop_requested()) {
    for (int i = 0; i < COUNTER_STEPS; i++) {
      pthread_mutex_lock(&shared_counter_lock);
      shared_counter++;
      pthread_mutex_unlock(&shared_counter_lock);
      (*own)++;
    }
    bump(&totals.counter_rounds, 1);
    pthread_yield();
  }
  return NULL;
}

/* --- a bounded queue -------------------------------------------------------------- */

enum { QUEUE_CAPACITY = 16, PRODUCERS = 2, CONSUMERS = 2 };

static struct {
  pthread_mutex_t lock;
  pthread_cond_t not_empty, not_full;
  long items[QUEUE_CAPACITY];
  int head, count;
  int producers_left;
  long long sum_put, sum_taken;
} queue;

static void *producer_main(void *arg) {
  long next = (long)(intptr_t)arg * 1000003L;
  while (!stop_requested()) {
    pthread_mutex_lock(&queue.lock);
    while (queue.count == QUEUE_CAPACITY) pthread_cond_wait(&queue.not_full, &queue.lock);
    queue.items[(queue.head + queue.count) % QUEUE_CAPACITY] = next;
    queue.count++;
    queue.sum_put += next;
    pthread_cond_signal(&queue.not_empty);
    pthread_mutex_unlock(&queue.lock);
    bump(&totals.queue_put, 1);
    next++;
  }
  pthread_mutex_lock(&queue.lock);
  queue.producers_left--;
  pthread_cond_broadcast(&queue.not_empty);
  pthread_mutex_unlock(&queue.lock);
  return NULL;
}

/* Takes until the producers are gone and the queue is empty. */
static void *consumer_main(void *arg) {
  (void)arg;
  for (;;) {
    pthread_mutex_lock(&queue.lock);
    while (queue.count == 0 && queue.producers_left > 0)
      pthread_cond_wait(&queue.not_empty, &queue.lock);
    if (queue.count == 0) {
      pthread_mutex_unlock(&queue.lock);
      return NULL;
    }
    queue.sum_taken += queue.items[queue.head];
    queue.head = (queue.head + 1) % QUEUE_CAPACITY;
    queue.count--;
    pthread_cond_signal(&queue.not_full);
    pthread_mutex_unlock(&queue.lock);
    bump(&totals.queue_taken, 1);
  }
}

/* --- loopback sockets --------------------------------------------------------------- */

static int open_listener(struct sockaddr_in *address) {
  int handle = socket(AF_INET, SOCK_STREAM, 0);
  if (handle < 0) return -1;
  memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = inet_addr("127.0.0.1");
  socklen_t length = sizeof *address;
  if (bind(handle, (struct sockaddr *)address, sizeof *address) != 0 || listen(handle, 8) != 0 ||
      getsockname(handle, (struct sockaddr *)address, &length) != 0) {
    close(handle);
    return -1;
  }
  return handle;
}

/* A connected pair through a listener: *near dialled, *far accepted. */
static int connect_pair(int listener, const struct sockaddr_in *address, int *near, int *far) {
  *near = socket(AF_INET, SOCK_STREAM, 0);
  *far = -1;
  if (*near < 0) return -1;
  if (connect(*near, (const struct sockaddr *)address, sizeof *address) == 0)
    *far = accept(listener, NULL, NULL);
  if (*far < 0) {
    close(*near);
    return -1;
  }
  return 0;
}

/* The byte stream of a connection: every byte follows from the stream's
   number and the bytes before it, so that the receiver knows each one. */
static uint32_t next_byte(uint32_t *state) {
  *state ^= *state << 13;
  *state ^= *state >> 17;
  *state ^= *state << 5;
  return *state & 0xFFu;
}

static uint32_t stream_seed(long stream) { return ((uint32_t)stream * 2654435761u) | 1u; }

struct stream {
  int handle;
  long number;
  long length;
};

static void *sender_main(void *arg) {
  struct stream *s = arg;
  uint32_t state = stream_seed(s->number), chunk_state = state ^ 0x5A5A5A5Au;
  unsigned char buffer[8192];
  long left = s->length;
  while (left > 0) {
    long chunk = 1 + (long)(next_byte(&chunk_state) * 32u) % (long)sizeof buffer;
    if (chunk > left) chunk = left;
    for (long i = 0; i < chunk; i++) buffer[i] = (unsigned char)next_byte(&state);
    for (long at = 0; at < chunk;) {
      long sent = send(s->handle, buffer + at, (size_t)(chunk - at), 0);
      if (sent <= 0) {
        failed("send", errno);
        goto done;
      }
      at += sent;
      bump(&totals.bytes_sent, sent);
    }
    left -= chunk;
  }
done:
  close(s->handle);
  return NULL;
}

/* Reads the stream to its end and checks it byte for byte. */
static void receive_stream(int handle, long number, long length) {
  uint32_t state = stream_seed(number);
  unsigned char buffer[8192];
  long seen = 0, wrong = 0;
  for (;;) {
    long got = recv(handle, buffer, sizeof buffer, 0);
    if (got == 0) break;
    if (got < 0) {
      failed("recv of a stream", errno);
      break;
    }
    for (long i = 0; i < got; i++, seen++)
      if (seen >= length || buffer[i] != (unsigned char)next_byte(&state)) wrong++;
    bump(&totals.bytes_received, got);
  }
  if (wrong != 0) bump(&totals.bytes_wrong, wrong);
  if (seen < length) bump(&totals.streams_short, 1);
  if (seen > length) bump(&totals.streams_long, 1);
}

static atomic_long stream_numbers;

static void *socket_main(void *arg) {
  (void)arg;
  struct sockaddr_in address;
  int listener = open_listener(&address);
  if (listener < 0) {
    failed("a loopback listener", errno);
    return NULL;
  }
  uint32_t lengths = 0x12345678u;
  while (!stop_requested()) {
    int near, far;
    if (connect_pair(listener, &address, &near, &far) != 0) {
      failed("a loopback connection", errno);
      break;
    }
    struct stream s = {near, atomic_fetch_add(&stream_numbers, 1), 0};
    /* Up to four megabytes: long streams, since each has a sender thread
       whose record stays. */
    s.length = 1 + (long)((next_byte(&lengths) << 8 | next_byte(&lengths)) * 64u);
    pthread_t sender;
    if (make_thread(&sender, sender_main, &s) == 0) {
      receive_stream(far, s.number, s.length);
      join_thread(sender);
      bump(&totals.connections, 1);
    } else {
      close(near);
    }
    close(far);
  }
  close(listener);
  return NULL;
}

/* --- modules ------------------------------------------------------------------------- */

enum { MODULE_ANSWER = 4711 };

static void *module_main(void *arg) {
  (void)arg;
  while (!stop_requested()) {
    void *module = dlopen("TWSOAK", 0);
    if (module == NULL) {
      failed("dlopen TWSOAK", errno);
      break;
    }
    /* ISO C has no cast from an object pointer to a function pointer;
       POSIX promises that the bytes are the same. */
    void *symbol = dlsym(module, "twsoak_answer");
    int (*answer)(void) = NULL;
    memcpy(&answer, &symbol, sizeof answer);
    if (answer == NULL || answer() != MODULE_ANSWER) failed("dlsym twsoak_answer", errno);
    if (dlclose(module) != 0) failed("dlclose", errno);
    bump(&totals.modules_loaded, 1);
    _sleep2(1);
  }
  return NULL;
}

/* --- per-thread alarms --------------------------------------------------------------- */

enum { ALARM_THREADS = 2 };

/* Arms its own alarm and waits in _pause until it rang; the last alarm is
   waited for too, so that every armed alarm is accounted for. */
static void *alarm_main(void *arg) {
  (void)arg;
  struct marks m = {0, 0, 0};
  pthread_setspecific(marks_key, &m);
  install_handler(SIGALRM, on_alarm);
  while (!stop_requested()) {
    atomic_store(&m.alarm_armed, 1);
    bump(&totals.alarms_armed, 1);
    alarm(1);
    while (atomic_load(&m.alarm_armed)) _pause();
  }
  bump(&totals.alarms_rung, atomic_load(&m.rung));
  pthread_setspecific(marks_key, NULL);
  return NULL;
}

/* --- kill storms -------------------------------------------------------------------- */

enum wait_kind {
  WAIT_MUTEX,
  WAIT_CONDITION,
  WAIT_PAUSE,
  WAIT_SLEEP,
  WAIT_SELECT,
  WAIT_RECV,
  WAIT_FILE_LOCK,
  WAIT_SUSPENDED,
  WAIT_KINDS
};

static const char *const wait_names[WAIT_KINDS] = {"mutex",  "condition", "_pause",    "_sleep2",
                                                   "select", "recv",      "file lock", "suspended"};

struct victim {
  enum wait_kind kind;
  pthread_t thread;
  struct marks marks;
  atomic_int ready, ended;
  long signals_counted; /* signals sent while the storm counted */
  long handled_counted; /* handler runs for those signals */
  long interrupted;     /* waits that came back with EINTR */
  long finished;        /* waits that ended on their own */
};

static struct victim victims[WAIT_KINDS];

/* What the victims wait on. */
static pthread_mutex_t held_mutex, cond_lock;
static pthread_cond_t poked; /* signalled by the killer */
static int idle_listener = -1, idle_near = -1, idle_far = -1;
static int lock_holder = -1, lock_waiter = -1;
static char lock_path[64];

static void count_wait(struct victim *v, int result) {
  if (result == 0)
    v->finished++;
  else if (errno == EINTR)
    v->interrupted++;
  else
    failed(wait_names[v->kind], errno);
}

static void wait_once(struct victim *v) {
  switch (v->kind) {
    case WAIT_MUTEX:
      pthread_mutex_lock(&held_mutex);
      pthread_mutex_unlock(&held_mutex);
      v->finished++;
      break;
    case WAIT_CONDITION:
      pthread_mutex_lock(&cond_lock);
      if (!stop_requested()) pthread_cond_wait(&poked, &cond_lock);
      pthread_mutex_unlock(&cond_lock);
      v->finished++;
      break;
    case WAIT_PAUSE:
      count_wait(v, _pause() == 0 ? 0 : -1);
      break;
    case WAIT_SLEEP:
      count_wait(v, _sleep2(60000));
      break;
    case WAIT_SELECT: {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(idle_near, &readable);
      count_wait(v, select(idle_near + 1, &readable, NULL, NULL, NULL) < 0 ? -1 : 0);
      break;
    }
    case WAIT_RECV: {
      char byte;
      long got = recv(idle_far, &byte, 1, 0);
      if (got > 0) failed("recv on the idle connection got data", 0);
      count_wait(v, got < 0 ? -1 : 0);
      break;
    }
    case WAIT_FILE_LOCK: {
      struct tw_flock lock = {1, 0, 0, 16};
      int result = _fcntl(lock_waiter, F_SETLKW, &lock);
      if (result == 0) {
        lock.l_type = 2;
        _fcntl(lock_waiter, F_SETLKW, &lock);
      }
      count_wait(v, result);
      /* The handler of a signal that ended the wait runs at the thread's
         next safe point, not inside _fcntl; until then a waiting request
         would end at its first attempt. */
      pthread_yield();
      break;
    }
    case WAIT_SUSPENDED:
      /* Runs its own code; the killer suspends it, signals it and resumes
         it, and the handler runs after the resumption. */
      _sleep2(1);
      v->finished++;
      break;
    case WAIT_KINDS:
      break;
  }
}

static void *victim_main(void *arg) {
  struct victim *v = arg;
  pthread_setspecific(marks_key, &v->marks);
  install_handler(SIGUSR1, on_kill);
  atomic_store(&v->ready, 1);
  while (!stop_requested()) wait_once(v);
  pthread_setspecific(marks_key, NULL);
  atomic_store(&v->ended, 1);
  return NULL;
}

/* Keeps held_mutex held nearly always, so that its victim waits in the lock. */
static void *holder_main(void *arg) {
  (void)arg;
  while (!stop_requested()) {
    pthread_mutex_lock(&held_mutex);
    _sleep2(5);
    pthread_mutex_unlock(&held_mutex);
    _sleep2(1);
  }
  return NULL;
}

static int kill_victim(struct victim *v) {
  if (v->kind != WAIT_SUSPENDED) return pthread_kill(v->thread, SIGUSR1);
  if (pthread_suspend_np(v->thread) != 0) return -1;
  bump(&totals.suspensions, 1);
  int result = pthread_kill(v->thread, SIGUSR1);
  if (pthread_resume_np(v->thread) != 0)
    failed("pthread_resume_np", errno);
  else
    bump(&totals.resumptions, 1);
  return result;
}

static long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Each victim is signalled again as soon as its previous signal has been
   handled, so that every wait kind is stormed at its own pace; a signal
   whose handler has not run within the limit counts as lost, a second run
   of the handler for one signal as extra. */
struct storm {
  long before;  /* the victim's handler runs when its signal was sent */
  long sent_at; /* 0: nothing outstanding */
};

static void poke_condition(void) {
  /* A signal does not end a condition wait: its handler runs once the wait
     has ended, so the killer wakes that waiter as a program would. */
  pthread_mutex_lock(&cond_lock);
  pthread_cond_signal(&poked);
  pthread_mutex_unlock(&cond_lock);
}

static void storm_step(struct victim *v, struct storm *s) {
  long handled = atomic_load(&v->marks.handled);
  if (s->sent_at != 0) {
    if (handled == s->before) {
      if (now_ms() - s->sent_at < DELIVERY_LIMIT_MS) {
        if (v->kind == WAIT_CONDITION) poke_condition();
        return;
      }
      bump(&totals.lost_signals, 1);
      fprintf(stderr, "soak: the signal to the thread in %s was not handled\n",
              wait_names[v->kind]);
    }
    if (handled > s->before + 1) bump(&totals.extra_signals, handled - s->before - 1);
    v->handled_counted += handled - s->before;
    v->signals_counted++;
    s->sent_at = 0;
  }
  s->before = handled;
  if (kill_victim(v) != 0) {
    failed("pthread_kill", errno);
    return;
  }
  s->sent_at = now_ms();
  bump(&totals.kills, 1);
}
static int victims_ended(void) {
  for (int k = 0; k < WAIT_KINDS; k++)
    if (!atomic_load(&victims[k].ended)) return 0;
  return 1;
}

static void *killer_main(void *arg) {
  (void)arg;
  for (int k = 0; k < WAIT_KINDS; k++)
    while (!atomic_load(&victims[k].ready)) _sleep2(1);
  struct storm storms[WAIT_KINDS];
  memset(storms, 0, sizeof storms);
  while (!atomic_load(&storm_over)) {
    for (int k = 0; k < WAIT_KINDS; k++) storm_step(&victims[k], &storms[k]);
    _sleep2(1);
  }
  /* A signal still outstanding is waited for while its victim still
     waits: a thread that ends may leave a signal unhandled. */
  for (int k = 0; k < WAIT_KINDS; k++) {
    while (storms[k].sent_at != 0 && atomic_load(&victims[k].marks.handled) == storms[k].before &&
           now_ms() - storms[k].sent_at < DELIVERY_LIMIT_MS) {
      if (k == WAIT_CONDITION) poke_condition();
      _sleep2(1);
    }
    if (storms[k].sent_at != 0) {
      long handled = atomic_load(&victims[k].marks.handled);
      if (handled == storms[k].before) bump(&totals.lost_signals, 1);
      if (handled > storms[k].before + 1)
        bump(&totals.extra_signals, handled - storms[k].before - 1);
      victims[k].handled_counted += handled - storms[k].before;
      victims[k].signals_counted++;
    }
  }
  atomic_store(&storm_drained, 1);
  /* Shutdown: signals until every victim has seen the stop; these are not
     counted. */
  while (!stop_requested()) _sleep2(1);
  while (!victims_ended()) {
    for (int k = 0; k < WAIT_KINDS; k++)
      if (!atomic_load(&victims[k].ended)) kill_victim(&victims[k]);
    _sleep2(5);
  }
  return NULL;
}

/* --- one phase: start everything, run, stop and join everything ------------------ */

enum { WORKERS_MAX = 64 };

static pthread_t workers[WORKERS_MAX];
static int worker_count;

static void start_worker(void *(*start)(void *), void *arg) {
  if (worker_count < WORKERS_MAX && make_thread(&workers[worker_count], start, arg) == 0)
    worker_count++;
}

static int hold_file_lock(int type) {
  struct tw_flock lock = {(uint16_t)type, 0, 0, 16};
  return _fcntl(lock_holder, F_SETLK, &lock);
}

static void start_phase(void) {
  atomic_store(&stopping, 0);
  atomic_store(&storm_over, 0);
  atomic_store(&storm_drained, 0);
  worker_count = 0;
  queue.producers_left = PRODUCERS;
  if (hold_file_lock(1) != 0) failed("the holder's file lock", errno);
  for (int k = 0; k < WAIT_KINDS; k++) {
    struct victim *v = &victims[k];
    atomic_store(&v->ready, 0);
    atomic_store(&v->ended, 0);
    if (make_thread(&v->thread, victim_main, v) != 0) {
      atomic_store(&v->ready, 1);
      atomic_store(&v->ended, 1);
    }
  }
  start_worker(holder_main, NULL);
  start_worker(killer_main, NULL);
  start_worker(churn_main, NULL);
  for (int i = 0; i < COUNTER_THREADS; i++) start_worker(counter_main, &own_counts[i]);
  for (int i = 0; i < PRODUCERS; i++) start_worker(producer_main, (void *)(intptr_t)(i + 1));
  for (int i = 0; i < CONSUMERS; i++) start_worker(consumer_main, NULL);
  for (int i = 0; i < 2; i++) start_worker(socket_main, NULL);
  start_worker(module_main, NULL);
  for (int i = 0; i < ALARM_THREADS; i++) start_worker(alarm_main, NULL);
}

static void stop_phase(void) {
  atomic_store(&storm_over, 1);
  while (!atomic_load(&storm_drained)) _sleep2(1);
  atomic_store(&stopping, 1);
  /* What waits on its own: the file lock is let go, the condition
     broadcast; the killer's last signals do the rest. */
  if (hold_file_lock(2) != 0) failed("the holder's file unlock", errno);
  pthread_mutex_lock(&cond_lock);
  pthread_cond_broadcast(&poked);
  pthread_mutex_unlock(&cond_lock);
  for (int i = 0; i < worker_count; i++) join_thread(workers[i]);
  for (int k = 0; k < WAIT_KINDS; k++) join_thread(victims[k].thread);
}

/* --- levels ------------------------------------------------------------------------ */

struct levels {
  long resident_kib;
  long descriptors;
  long semaphores;
  long heap_blocks;
  long threads_live;
  long platform_records; /* threads the platform has ever numbered */
};

static long resident_kib(void) {
  FILE *statm = fopen("/proc/self/statm", "r");
  long size = 0, resident = 0;
  if (statm == NULL) return -1;
  if (fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = -1;
  fclose(statm);
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

static long open_descriptors(void) {
  DIR *directory = opendir("/proc/self/fd");
  long count = 0;
  if (directory == NULL) return -1;
  for (struct dirent *entry = readdir(directory); entry != NULL; entry = readdir(directory))
    if (entry->d_name[0] != '.') count++;
  closedir(directory);
  return count - 1; /* the directory's own */
}

/* The number of a thread made now: every thread the platform has met,
   those made by the library and the platform's own helpers. */
static long platform_records(void) {
  pthread_t probe;
  if (make_thread(&probe, short_life, NULL) != 0) return -1;
  long records = (long)soak_thread_id(probe);
  join_thread(probe);
  return records;
}

static struct levels measure(void) {
  struct levels l;
  l.resident_kib = resident_kib();
  l.descriptors = open_descriptors();
  l.semaphores = (long)soak_open_semaphores();
  l.heap_blocks = soak_live_heap_blocks();
  l.threads_live = (long)soak_live_threads();
  l.platform_records = platform_records();
  return l;
}

/* After a stop, detached threads and the platform's helper threads may
   still be on their way out: waits until the count of live threads has
   stayed the same for a while (the platform keeps a helper or two for the
   life of the process, so the count need not come down to 1). */
static void settle(void) {
  long deadline = now_ms() + SETTLE_LIMIT_MS;
  unsigned last = soak_live_threads();
  for (int same = 0; same < SETTLE_SAMPLES && now_ms() < deadline;) {
    _sleep2(20);
    unsigned live = soak_live_threads();
    same = live == last ? same + 1 : 0;
    last = live;
  }
}

static long kinds_handled(void) {
  long sum = 0;
  for (int k = 0; k < WAIT_KINDS; k++) sum += atomic_load(&victims[k].marks.handled);
  return sum;
}

static void print_line(long seconds) {
  struct levels l = measure();
  printf(
      "%5lds  threads made %ld live %ld records %ld | joins %ld detached %ld | mutex rounds %ld "
      "queue %ld | "
      "kills %ld handled %ld | alarms %ld | streams %ld bytes %ld | modules %ld | "
      "rss %ld KiB fds %ld sems %ld heap %ld\n",
      seconds, read_counter(&totals.threads_made), l.threads_live, l.platform_records,
      read_counter(&totals.joined), read_counter(&totals.detached),
      read_counter(&totals.counter_rounds), read_counter(&totals.queue_taken),
      read_counter(&totals.kills), kinds_handled(), read_counter(&totals.alarms_armed),
      read_counter(&totals.connections), read_counter(&totals.bytes_received),
      read_counter(&totals.modules_loaded), l.resident_kib, l.descriptors, l.semaphores,
      l.heap_blocks);
  fflush(stdout);
}

static void run_for(long seconds, long interval, long *clock) {
  long end = now_ms() + seconds * 1000, next_line = now_ms() + interval * 1000;
  while (now_ms() < end) {
    _sleep2(50);
    if (now_ms() >= next_line) {
      *clock += interval;
      print_line(*clock);
      next_line += interval * 1000;
    }
  }
}

/* --- set-up ------------------------------------------------------------------------- */

static int set_up(void) {
  if (pthread_key_create(&marks_key, NULL) != 0) return -1;
  if (make_mutex(&failure_lock) || make_mutex(&detached_lock) || make_mutex(&shared_counter_lock) ||
      make_mutex(&queue.lock) || make_mutex(&held_mutex) || make_mutex(&cond_lock))
    return -1;
  if (pthread_cond_init(&detached_ended, NULL) || pthread_cond_init(&queue.not_empty, NULL) ||
      pthread_cond_init(&queue.not_full, NULL) || pthread_cond_init(&poked, NULL))
    return -1;
  for (int k = 0; k < WAIT_KINDS; k++) victims[k].kind = (enum wait_kind)k;

  struct sockaddr_in address;
  idle_listener = open_listener(&address);
  if (idle_listener < 0 || connect_pair(idle_listener, &address, &idle_near, &idle_far) != 0)
    return -1;

  const char *directory = getenv("TMPDIR");
  snprintf(lock_path, sizeof lock_path, "%s/tarnwell-soak-XXXXXX",
           directory != NULL ? directory : "/tmp");
  lock_holder = mkstemp(lock_path);
  if (lock_holder < 0) return -1;
  lock_waiter = open(lock_path, O_RDWR);
  return lock_waiter < 0 ? -1 : 0;
}

static void tear_down(void) {
  close(idle_near);
  close(idle_far);
  close(idle_listener);
  close(lock_waiter);
  close(lock_holder);
  unlink(lock_path);
}

/* --- the end checks ------------------------------------------------------------------- */

static int broken;

static void check(int held, const char *invariant, const char *detail) {
  printf("  %-44s %s  %s\n", invariant, held ? "held  " : "BROKEN", detail);
  if (!held && !broken) broken = 1;
  if (!held) fprintf(stderr, "soak: invariant broken: %s (%s)\n", invariant, detail);
}

struct phase_start {
  long threads_made, mutexes_made;
};

static void check_invariants(const struct levels *base, const struct levels *end,
                             const struct phase_start *soak) {
  char detail[256];
  long counted = 0;
  for (int i = 0; i < COUNTER_THREADS; i++) counted += own_counts[i];
  snprintf(detail, sizeof detail, "shared %ld, own counts %ld", shared_counter, counted);
  check(shared_counter == counted, "mutex counter exact", detail);

  snprintf(detail, sizeof detail, "put %ld taken %ld, sums %lld and %lld",
           read_counter(&totals.queue_put), read_counter(&totals.queue_taken), queue.sum_put,
           queue.sum_taken);
  check(read_counter(&totals.queue_put) == read_counter(&totals.queue_taken) &&
            queue.sum_put == queue.sum_taken,
        "every queued item taken once", detail);

  snprintf(detail, sizeof detail, "joined %ld, detached %ld of which ended %ld",
           read_counter(&totals.joined), read_counter(&totals.detached),
           read_counter(&totals.detached_done));
  check(read_counter(&totals.detached) == read_counter(&totals.detached_done) &&
            read_counter(&totals.joined) > 0,
        "every churn thread ended", detail);

  int every_kind = 1;
  char *at = detail;
  for (int k = 0; k < WAIT_KINDS; k++) {
    const struct victim *v = &victims[k];
    at += snprintf(at, (size_t)(detail + sizeof detail - at), "%s %ld/%ld/%ld ", wait_names[k],
                   v->signals_counted, v->handled_counted, v->interrupted);
    if (v->handled_counted != v->signals_counted || v->signals_counted == 0) every_kind = 0;
  }
  check(every_kind && read_counter(&totals.lost_signals) == 0 &&
            read_counter(&totals.extra_signals) == 0,
        "each kill handled once, in every wait kind", detail);
  int interrupted = 1;
  for (int k = WAIT_PAUSE; k <= WAIT_FILE_LOCK; k++)
    if (victims[k].interrupted == 0 ||
        victims[k].interrupted > atomic_load(&victims[k].marks.handled))
      interrupted = 0;
  snprintf(detail, sizeof detail, "(sent/handled/EINTR above) of %ld signals",
           read_counter(&totals.kills));
  check(interrupted, "interruptible waits came back with EINTR", detail);

  snprintf(detail, sizeof detail, "suspended %ld resumed %ld", read_counter(&totals.suspensions),
           read_counter(&totals.resumptions));
  check(read_counter(&totals.suspensions) == read_counter(&totals.resumptions),
        "every suspension resumed", detail);

  snprintf(detail, sizeof detail, "armed %ld rung %ld stray %ld",
           read_counter(&totals.alarms_armed), read_counter(&totals.alarms_rung),
           read_counter(&totals.alarms_stray));
  check(read_counter(&totals.alarms_armed) == read_counter(&totals.alarms_rung) &&
            read_counter(&totals.alarms_stray) == 0 && read_counter(&totals.alarms_armed) > 0,
        "each alarm rang once, on its own thread", detail);

  snprintf(detail, sizeof detail,
           "%ld streams, sent %ld received %ld, wrong %ld, short %ld long %ld",
           read_counter(&totals.connections), read_counter(&totals.bytes_sent),
           read_counter(&totals.bytes_received), read_counter(&totals.bytes_wrong),
           read_counter(&totals.streams_short), read_counter(&totals.streams_long));
  check(read_counter(&totals.bytes_sent) == read_counter(&totals.bytes_received) &&
            read_counter(&totals.bytes_wrong) == 0 && read_counter(&totals.streams_short) == 0 &&
            read_counter(&totals.streams_long) == 0 && read_counter(&totals.connections) > 0,
        "no byte lost or duplicated", detail);

  snprintf(detail, sizeof detail, "%ld loads", read_counter(&totals.modules_loaded));
  check(read_counter(&totals.modules_loaded) > 0, "the module loaded and unloaded", detail);

  snprintf(detail, sizeof detail, "%ld failures%s%s", read_counter(&totals.failures),
           first_failure[0] ? ", first: " : "", first_failure);
  check(read_counter(&totals.failures) == 0, "no call failed", detail);

  snprintf(detail, sizeof detail, "after warm-up %ld, at the end %ld", base->descriptors,
           end->descriptors);
  check(end->descriptors <= base->descriptors + DESCRIPTOR_SLACK, "descriptors back", detail);

  snprintf(detail, sizeof detail, "after warm-up %ld, at the end %ld", base->threads_live,
           end->threads_live);
  check(end->threads_live <= base->threads_live, "live threads back", detail);

  snprintf(detail, sizeof detail, "after warm-up %ld, at the end %ld", base->semaphores,
           end->semaphores);
  check(end->semaphores <= base->semaphores + SEMAPHORE_SLACK, "semaphores back", detail);

  long threads = read_counter(&totals.threads_made) - soak->threads_made;
  long mutexes = read_counter(&totals.mutexes_made) - soak->mutexes_made;
  snprintf(detail, sizeof detail, "grew %ld; kept records: %ld threads, %ld mutexes",
           end->heap_blocks - base->heap_blocks, threads, mutexes);
  check(end->heap_blocks - base->heap_blocks >= threads + mutexes &&
            end->heap_blocks - base->heap_blocks <= threads + mutexes + HEAP_BLOCK_SLACK,
        "heap grew only by the kept records", detail);

  /* The platform's helper threads keep the platform's record only. */
  long helpers = end->platform_records - base->platform_records - threads;
  long kept_kib =
      (threads * (long)soak_kept_per_thread() + helpers * (long)soak_kept_per_platform_thread() +
       mutexes * (long)soak_kept_per_mutex()) /
      1024;
  snprintf(detail, sizeof detail,
           "after warm-up %ld KiB, at the end %ld KiB; kept records %ld KiB (%ld threads, %ld "
           "helper threads, %ld mutexes)",
           base->resident_kib, end->resident_kib, kept_kib, threads, helpers, mutexes);
  check(end->resident_kib <= base->resident_kib + kept_kib + RESIDENT_SLACK_KIB,
        "resident memory back", detail);
}

/* --- options and main ------------------------------------------------------------------ */

static void usage(void) {
  printf(
      "usage: tarnwell_soak [--seconds N] [--interval N]\n"
      "  --seconds N   how long to run, warm-up included (default 30, at least 4)\n"
      "  --interval N  seconds between progress lines (default 5)\n");
}

int main(int argc, char **argv) {
  long seconds = 30, interval = 5;
  for (int i = 1; i < argc; i++) {
    long *target = NULL;
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      usage();
      return 0;
    }
    if (strcmp(argv[i], "--seconds") == 0) target = &seconds;
    if (strcmp(argv[i], "--interval") == 0) target = &interval;
    char *end = NULL;
    long value = (target != NULL && i + 1 < argc) ? strtol(argv[++i], &end, 10) : -1;
    if (target == NULL || end == NULL || *end != '\0' || value < 1) {
      fprintf(stderr, "%s: bad option or value near '%s' (try --help)\n", argv[0], argv[i]);
      return 2;
    }
    *target = value;
  }
  if (seconds < 4) seconds = 4;
  /* A tenth of the run, at least two seconds and at most thirty, to reach
     the levels that a long life starts from. */
  long warm_up = seconds / 10 < 2 ? 2 : seconds / 10 > 30 ? 30 : seconds / 10;

  if (set_up() != 0) {
    fprintf(stderr, "soak: set-up failed (errno %d)\n", errno);
    return 1;
  }
  printf("soak: %ld s, of which %ld s warm-up\n", seconds, warm_up);
  long clock = 0;
  start_phase();
  run_for(warm_up, interval, &clock);
  stop_phase();
  settle();
  struct levels base = measure();
  struct phase_start soak = {read_counter(&totals.threads_made),
                             read_counter(&totals.mutexes_made)};
  printf(
      "warm-up done: rss %ld KiB fds %ld sems %ld heap blocks %ld threads live %ld records %ld\n",
      base.resident_kib, base.descriptors, base.semaphores, base.heap_blocks, base.threads_live,
      base.platform_records);

  start_phase();
  run_for(seconds - warm_up, interval, &clock);
  stop_phase();
  settle();
  struct levels end = measure();
  printf(
      "soak done:    rss %ld KiB fds %ld sems %ld heap blocks %ld threads live %ld records %ld\n",
      end.resident_kib, end.descriptors, end.semaphores, end.heap_blocks, end.threads_live,
      end.platform_records);

  printf(
      "operations: threads %ld (joined %ld, detached %ld), mutexes %ld, conditions %ld, mutex "
      "rounds %ld, "
      "queue items %ld, kills %ld, suspensions %ld, alarms %ld, streams %ld (%ld bytes), modules "
      "%ld\n",
      read_counter(&totals.threads_made), read_counter(&totals.joined),
      read_counter(&totals.detached), read_counter(&totals.mutexes_made),
      read_counter(&totals.conds_made), read_counter(&totals.counter_rounds),
      read_counter(&totals.queue_taken), read_counter(&totals.kills),
      read_counter(&totals.suspensions), read_counter(&totals.alarms_armed),
      read_counter(&totals.connections), read_counter(&totals.bytes_received),
      read_counter(&totals.modules_loaded));
  printf("invariants:\n");
  check_invariants(&base, &end, &soak);
  tear_down();
  if (broken) {
    printf("FAILED\n");
    return 1;
  }
  printf("Every invariant held.\n");
  return 0;
}
