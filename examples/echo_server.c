/*
 * An echo server on loopback, and the clients that load it, in one program.
 *
 * The server is an accepting thread and a fixed pool of workers.  The
 * accepting thread hands each new connection to the pool through a queue
 * guarded by a mutex and a condition variable.  A worker serves one
 * connection at a time: it waits in recv, echoes what it got with send, and
 * arms its own alarm before every wait, so that a client who stays silent
 * for the idle limit is cut off (SIGALRM reaches that worker alone and its
 * recv comes back with EINTR).  Shutdown wakes every blocked thread with
 * pthread_kill: the handler runs on that thread, its blocked call comes back
 * with EINTR, and the thread ends and is joined.
 *
 * The clients send messages of random sizes and check every echo byte for
 * byte; some of them go quiet on purpose and must be cut for idleness.  The
 * report at the end says what was served, and its last line whether every
 * check held.  Exit code 0 only then.
 */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <tarnwell.h>

enum { MAX_MESSAGE = 4096, QUEUE_CAPACITY = 64, MAX_THREADS = 64 };

struct options {
  int workers;
  int clients;
  int messages;
  int idle_seconds;
};

/* --- counters shared by all threads ---------------------------------------- */

struct totals {
  pthread_mutex_t lock;
  long connections;
  long messages;
  long long bytes;
  long idle_cuts;       /* connections the server cut for idleness */
  long idle_noticed;    /* idle clients that saw their connection end */
  long mismatches;      /* echoes that differed from what was sent */
  long client_failures; /* clients that could not finish their exchange */
  long worker_failures; /* server-side calls that failed unexpectedly */
  long woken_in_recv;   /* workers whose recv the shutdown cut short */
};

static struct totals totals;

static void add_to(long *counter, long amount) {
  pthread_mutex_lock(&totals.lock);
  *counter += amount;
  pthread_mutex_unlock(&totals.lock);
}

static long read_total(const long *counter) {
  pthread_mutex_lock(&totals.lock);
  long value = *counter;
  pthread_mutex_unlock(&totals.lock);
  return value;
}

/* --- the connection queue --------------------------------------------------- */

static struct {
  pthread_mutex_t lock;
  pthread_cond_t not_empty;
  int sockets[QUEUE_CAPACITY];
  int head, count;
  int closed;
} queue;

/* The accepting thread blocks while the queue is full, so the queue never
   drops a connection. */
static int queue_put(int socket_handle) {
  pthread_mutex_lock(&queue.lock);
  int stored = 0;
  if (!queue.closed && queue.count < QUEUE_CAPACITY) {
    queue.sockets[(queue.head + queue.count) % QUEUE_CAPACITY] = socket_handle;
    queue.count++;
    stored = 1;
    pthread_cond_signal(&queue.not_empty);
  }
  pthread_mutex_unlock(&queue.lock);
  return stored;
}

/* The next connection, or -1 once the queue is closed and empty. */
static int queue_take(void) {
  int socket_handle = -1;
  pthread_mutex_lock(&queue.lock);
  while (queue.count == 0 && !queue.closed) pthread_cond_wait(&queue.not_empty, &queue.lock);
  if (queue.count > 0) {
    socket_handle = queue.sockets[queue.head];
    queue.head = (queue.head + 1) % QUEUE_CAPACITY;
    queue.count--;
  }
  pthread_mutex_unlock(&queue.lock);
  return socket_handle;
}

static void queue_close(void) {
  pthread_mutex_lock(&queue.lock);
  queue.closed = 1;
  pthread_cond_broadcast(&queue.not_empty);
  pthread_mutex_unlock(&queue.lock);
}

/* --- the server --------------------------------------------------------------- */

static volatile int shutting_down;
static int listener = -1;
static pthread_key_t worker_key;

/* What the signal handlers of a worker tell the worker.  Each worker finds
   its own through thread-specific data: the handlers run on the worker the
   signal was sent to. */
struct worker_signals {
  volatile int idle;     /* its own alarm ran out */
  volatile int shutdown; /* the shutdown signal reached it */
};

/* SIGALRM, on the worker whose own alarm ran out. */
static void on_idle_alarm(int sig) {
  (void)sig;
  struct worker_signals *seen = pthread_getspecific(worker_key);
  if (seen != NULL) seen->idle = 1;
}

/* SIGUSR1, sent at shutdown; the library cuts the blocked call short as
   the handler returns. */
static void on_shutdown_signal(int sig) {
  (void)sig;
  struct worker_signals *seen = pthread_getspecific(worker_key);
  if (seen != NULL) seen->shutdown = 1;
}

static int send_all(int socket_handle, const char *data, size_t length) {
  while (length > 0) {
    ssize_t sent = send(socket_handle, data, length, 0);
    if (sent <= 0) return -1;
    data += sent;
    length -= (size_t)sent;
  }
  return 0;
}

/* Serves one connection until the client closes it, stays idle too long, or
   the server shuts down.  alarm counts whole seconds of the clock, so an
   alarm of N seconds may ring after anything from N - 1 to N seconds; one
   second more keeps a client that is merely between two messages safe. */
static void serve(int socket_handle, int idle_seconds, struct worker_signals *seen) {
  char buffer[MAX_MESSAGE];
  for (;;) {
    /* The shutdown signal may have been taken at a safe point of the last
       send rather than by a recv. */
    if (seen->shutdown) {
      add_to(&totals.woken_in_recv, 1);
      break;
    }
    seen->idle = 0;
    alarm((unsigned)idle_seconds + 1);
    ssize_t got = recv(socket_handle, buffer, sizeof buffer, 0);
    alarm(0);
    if (got > 0) {
      if (send_all(socket_handle, buffer, (size_t)got) != 0) {
        add_to(&totals.worker_failures, 1);
        break;
      }
      continue;
    }
    if (got == 0) break; /* the client is done */
    if (errno != EINTR) {
      add_to(&totals.worker_failures, 1);
      break;
    }
    if (seen->idle) {
      add_to(&totals.idle_cuts, 1);
      break;
    }
    if (seen->shutdown) {
      add_to(&totals.woken_in_recv, 1);
      break;
    }
    /* Another signal: carry on waiting. */
  }
  close(socket_handle);
}

static void *worker_main(void *arg) {
  const struct options *options = arg;
  struct worker_signals seen = {0, 0};
  pthread_setspecific(worker_key, &seen);
  signal(SIGALRM, on_idle_alarm);
  signal(SIGUSR1, on_shutdown_signal);
  for (;;) {
    int socket_handle = queue_take();
    if (socket_handle < 0) break;
    add_to(&totals.connections, 1);
    serve(socket_handle, options->idle_seconds, &seen);
  }
  return NULL;
}

static void *acceptor_main(void *arg) {
  (void)arg;
  signal(SIGUSR1, on_shutdown_signal);
  while (!shutting_down) {
    int socket_handle = accept(listener, NULL, NULL);
    if (socket_handle < 0) {
      if (errno == EINTR) continue; /* shutdown, or a stray signal */
      add_to(&totals.worker_failures, 1);
      break;
    }
    while (!queue_put(socket_handle)) {
      if (shutting_down) {
        close(socket_handle);
        break;
      }
      pthread_yield();
    }
  }
  return NULL;
}

static int open_listener(struct sockaddr_in *address) {
  listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return -1;
  memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address->sin_port = 0; /* any free port */
  socklen_t length = sizeof *address;
  if (bind(listener, (struct sockaddr *)address, sizeof *address) != 0) return -1;
  if (listen(listener, QUEUE_CAPACITY) != 0) return -1;
  if (getsockname(listener, (struct sockaddr *)address, &length) != 0) return -1;
  return 0;
}

/* --- the clients -------------------------------------------------------------- */

struct client {
  pthread_t thread;
  int number;
  int goes_idle;
  const struct options *options;
  struct sockaddr_in server;
};

/* The library's generator is one process-wide sequence; it is read under
   the totals lock so that clients running at once do not share a step. */
static long next_random(void) {
  pthread_mutex_lock(&totals.lock);
  long value = random();
  pthread_mutex_unlock(&totals.lock);
  return value;
}

static int receive_exactly(int socket_handle, char *buffer, size_t length) {
  while (length > 0) {
    ssize_t got = recv(socket_handle, buffer, length, 0);
    if (got <= 0) return -1;
    buffer += got;
    length -= (size_t)got;
  }
  return 0;
}

static int exchange(int socket_handle, char *sent, char *echoed) {
  size_t length = 1 + (size_t)(next_random() % MAX_MESSAGE);
  for (size_t i = 0; i < length; ++i) sent[i] = (char)next_random();
  if (send_all(socket_handle, sent, length) != 0) return -1;
  if (receive_exactly(socket_handle, echoed, length) != 0) return -1;
  if (memcmp(sent, echoed, length) != 0) add_to(&totals.mismatches, 1);
  add_to(&totals.messages, 1);
  pthread_mutex_lock(&totals.lock);
  totals.bytes += (long long)length;
  pthread_mutex_unlock(&totals.lock);
  return 0;
}

/* An idle client stays silent past the limit: the server must close the
   connection, which the client sees as the end of the stream (or a reset).
   select here never answers 0: a wait that runs out is -1 with ETIMEDOUT. */
static int wait_to_be_cut(int socket_handle, int idle_seconds) {
  char byte;
  for (int waited = 0; waited < idle_seconds + 5; ++waited) {
    struct timeval one_second = {1, 0};
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_handle, &readable);
    int ready = select(socket_handle + 1, &readable, NULL, NULL, &one_second);
    if (ready == 1) return recv(socket_handle, &byte, 1, 0) <= 0 ? 0 : -1;
    if (ready < 0 && errno != ETIMEDOUT) return -1;
  }
  return -1;
}

static void *client_main(void *arg) {
  struct client *client = arg;
  char *sent = malloc(MAX_MESSAGE), *echoed = malloc(MAX_MESSAGE);
  int socket_handle = socket(AF_INET, SOCK_STREAM, 0);
  int ok = sent != NULL && echoed != NULL && socket_handle >= 0 &&
           connect(socket_handle, (struct sockaddr *)&client->server, sizeof client->server) == 0;
  int messages = client->options->messages;
  int quiet_after = client->goes_idle ? messages / 2 : messages;
  for (int i = 0; ok && i < quiet_after; ++i) ok = exchange(socket_handle, sent, echoed) == 0;
  if (ok && client->goes_idle) {
    ok = wait_to_be_cut(socket_handle, client->options->idle_seconds) == 0;
    if (ok) add_to(&totals.idle_noticed, 1);
  }
  if (!ok) add_to(&totals.client_failures, 1);
  if (socket_handle >= 0) close(socket_handle);
  free(sent);
  free(echoed);
  return NULL;
}

/* --- the run ------------------------------------------------------------------ */

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

/* Wakes every server thread with one pthread_kill, then joins it.  One is
   enough: a thread blocked in recv or accept has that call cut short, and
   one that is between two calls when the signal comes does not start to
   wait in the next one, which answers EINTR at once.  Idle workers wait
   for the queue, which queue_close has already woken. */
static int stop_server(pthread_t acceptor, pthread_t *workers, int count) {
  shutting_down = 1;
  queue_close();
  int stopped = 0;
  pthread_t *all = malloc(sizeof(pthread_t) * (size_t)(count + 1));
  if (all == NULL) return 0;
  all[0] = acceptor;
  for (int i = 0; i < count; ++i) all[i + 1] = workers[i];
  for (int i = 0; i <= count; ++i) pthread_kill(all[i], SIGUSR1);
  for (int i = 0; i <= count; ++i) {
    if (pthread_join(all[i], NULL) == 0) stopped++;
  }
  free(all);
  return stopped;
}

static void usage(const char *program) {
  printf(
      "Usage: %s [--workers N] [--clients N] [--messages N] [--idle SECONDS]\n\n"
      "Runs an echo server on 127.0.0.1 with a fixed pool of worker threads, and\n"
      "clients that load it with messages of random sizes from 1 to %d bytes.\n\n"
      "  --workers N     worker threads in the server's pool (default 4)\n"
      "  --clients N     client threads, each on its own connection (default 8)\n"
      "  --messages N    messages each client sends and checks (default 500)\n"
      "  --idle SECONDS  a connection silent for this long (up to one second\n"
      "                  more) is cut (default 1); every fourth client goes\n"
      "                  quiet on purpose to see it\n\n"
      "The last line of the report says whether every check held; the exit\n"
      "code is 0 only then.\n",
      program, MAX_MESSAGE);
}

static int parse_options(int argc, char **argv, struct options *options) {
  *options = (struct options){4, 8, 500, 1};
  for (int i = 1; i < argc; ++i) {
    int *target = NULL;
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      usage(argv[0]);
      exit(0);
    }
    if (strcmp(argv[i], "--workers") == 0) target = &options->workers;
    if (strcmp(argv[i], "--clients") == 0) target = &options->clients;
    if (strcmp(argv[i], "--messages") == 0) target = &options->messages;
    if (strcmp(argv[i], "--idle") == 0) target = &options->idle_seconds;
    char *end = NULL;
    long value = (target != NULL && i + 1 < argc) ? strtol(argv[++i], &end, 10) : -1;
    if (target == NULL || end == NULL || *end != '\0' || value < 1 || value > 100000) {
      fprintf(stderr, "%s: bad option or value near '%s' (try --help)\n", argv[0], argv[i]);
      return -1;
    }
    *target = (int)value;
  }
  if (options->workers > MAX_THREADS || options->clients > MAX_THREADS) {
    fprintf(stderr, "%s: at most %d workers and %d clients\n", argv[0], MAX_THREADS, MAX_THREADS);
    return -1;
  }
  return 0;
}

static int check(const char *what, int held) {
  if (!held) printf("  FAILED: %s\n", what);
  return held;
}

int main(int argc, char **argv) {
  struct options options;
  if (parse_options(argc, argv, &options) != 0) return 2;

  pthread_mutex_init(&totals.lock, NULL);
  pthread_mutex_init(&queue.lock, NULL);
  pthread_cond_init(&queue.not_empty, NULL);
  pthread_key_create(&worker_key, NULL);

  struct sockaddr_in server;
  if (open_listener(&server) != 0) {
    perror("echo server: cannot listen on 127.0.0.1");
    return 1;
  }
  int idle_clients = 0;
  for (int i = 0; i < options.clients; ++i) idle_clients += (i % 4 == 3);
  printf("TARNWELL echo server on 127.0.0.1:%d\n", ntohs(server.sin_port));
  printf("  %d workers, %d clients (%d of them go quiet), %d messages each, idle limit %d s\n\n",
         options.workers, options.clients, idle_clients, options.messages, options.idle_seconds);
  fflush(stdout);

  pthread_t acceptor, workers[MAX_THREADS];
  struct client clients[MAX_THREADS];
  double started = now_ms();
  pthread_create(&acceptor, NULL, acceptor_main, NULL);
  for (int i = 0; i < options.workers; ++i)
    pthread_create(&workers[i], NULL, worker_main, &options);
  for (int i = 0; i < options.clients; ++i) {
    clients[i] = (struct client){0, i, i % 4 == 3, &options, server};
    pthread_create(&clients[i].thread, NULL, client_main, &clients[i]);
  }
  for (int i = 0; i < options.clients; ++i) pthread_join(clients[i].thread, NULL);
  double load_done = now_ms();

  /* One silent connection per worker, so that every worker is blocked in
     recv when the shutdown comes. */
  int silent[MAX_THREADS];
  for (int i = 0; i < options.workers; ++i) {
    silent[i] = socket(AF_INET, SOCK_STREAM, 0);
    if (silent[i] < 0 || connect(silent[i], (struct sockaddr *)&server, sizeof server) != 0)
      add_to(&totals.client_failures, 1);
  }
  while (read_total(&totals.connections) < options.clients + options.workers &&
         read_total(&totals.client_failures) == 0)
    _sleep2(1);
  _sleep2(20);
  double shutdown_started = now_ms();

  int stopped = stop_server(acceptor, workers, options.workers);
  double shutdown_ms = now_ms() - shutdown_started;
  close(listener);
  for (int i = 0; i < options.workers; ++i)
    if (silent[i] >= 0) close(silent[i]);

  long expected_messages = 0;
  for (int i = 0; i < options.clients; ++i)
    expected_messages += clients[i].goes_idle ? options.messages / 2 : options.messages;

  printf("  connections served      %ld (%d of them silent, held open for the shutdown)\n",
         totals.connections, options.workers);
  printf("  messages echoed         %ld (every one checked byte for byte)\n", totals.messages);
  printf("  bytes echoed            %lld\n", totals.bytes);
  printf("  clients cut for idling  %ld\n", totals.idle_cuts);
  printf("  load ran for            %.0f ms\n", load_done - started);
  printf(
      "  shutdown                %.1f ms: %ld workers woken in recv by pthread_kill,\n"
      "                          %d of %d server threads joined\n\n",
      shutdown_ms, totals.woken_in_recv, stopped, options.workers + 1);

  int held = 1;
  held &= check("every client connected and finished its exchange", totals.client_failures == 0);
  held &=
      check("every connection was served", totals.connections == options.clients + options.workers);
  held &= check("every message came back", totals.messages == expected_messages);
  held &= check("every echo matched what was sent", totals.mismatches == 0);
  held &= check("every quiet client was cut, and only those",
                totals.idle_cuts == idle_clients && totals.idle_noticed == idle_clients);
  held &= check("no server call failed", totals.worker_failures == 0);
  held &= check("every worker was woken in recv by the shutdown, its handler on it",
                totals.woken_in_recv == options.workers);
  held &= check("every server thread ended and was joined", stopped == options.workers + 1);
  printf(held ? "Every check held.\n" : "Some checks failed.\n");
  return held ? 0 : 1;
}
