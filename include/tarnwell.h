/*
 * TARNWELL: POSIX-style threads with per-thread signals.
 *
 * Include this header after the system headers that a translation unit
 * needs, or alone: it includes the usual C headers itself first, so that
 * their declarations are parsed under the host's meanings, and only then
 * maps the public names (pthread_t, pthread_mutex_lock, SIGUSR1, signal,
 * ...) to TARNWELL's.  Every call is bound to its TARNWELL_1 symbol version,
 * so other translation units of the same program may go on using the host's
 * threads (std::thread, std::mutex) and the C library freely.
 */
/* The header is laid out by hand: its refusal messages must stay single
   string literals, and its tables of names read best aligned. */
/* clang-format off */
#ifndef TARNWELL_H
#define TARNWELL_H

/* The release this header belongs to; the CMake package and tarnwell.pc
   carry the same number. */
#define TARNWELL_VERSION_MAJOR 1
#define TARNWELL_VERSION_MINOR 0
#define TARNWELL_VERSION_PATCH 0
#define TARNWELL_VERSION "1.0.0"

#if !defined(TARNWELL_BUILDING_LIBRARY)
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
/* The host's declarations of the handle and file calls that the header
   maps or refuses below: parsed now, under their own names. */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
/* The resolver declarations of the host, parsed before their names are
   mapped below. */
#include <arpa/inet.h>
#include <netdb.h>
#if defined(__cplusplus)
/* libstdc++'s inline thread code calls pthread_mutex_lock and
   pthread_cond_timedwait by name: parse it now, before the names below take
   those over, so that std::mutex and std::condition_variable keep the
   host's threads. */
#include <condition_variable>
#include <mutex>
/* std::this_thread::sleep_for calls nanosleep inline, a spelling that is
   refused below: parse it now, as the host's. */
#include <thread>
/* <cstring> and <cstdio> undefine strerror and perror when they are first
   parsed: parse them now, so that they cannot undo the names below. */
#include <cstdio>
#include <cstring>
#endif
#endif /* !TARNWELL_BUILDING_LIBRARY */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct timespec;

/* --- types -------------------------------------------------------------- */

/* A thread is the address of its record. */
typedef struct thread_record *tw_pthread_t;

/* Creation attributes: eight words, copied into every new thread. */
struct thread_attributes {
  int32_t sched_policy;
  int32_t priority;           /* library scale 0..126, default 64 */
  uint32_t create_suspended;  /* 1: the thread waits for pthread_resume_np */
  uint32_t flags;             /* ATTR_DETACHED, ATTR_INHERIT_PRIORITY */
  void *exit_hook_arg;
  void (*exit_hook)(void *);  /* run by pthread_exit after the cleanup handlers */
  void *stack_addr;
  uint32_t stack_size;        /* bytes; 0 means 65536 */
};
typedef struct thread_attributes *tw_pthread_attr_t;

#define ATTR_DETACHED 1u
#define ATTR_INHERIT_PRIORITY 4u

typedef struct mutex_record *tw_pthread_mutex_t;
typedef struct mutexattr_record *tw_pthread_mutexattr_t;
typedef struct cond_record *tw_pthread_cond_t;
typedef struct condattr_record *tw_pthread_condattr_t;
typedef int32_t tw_pthread_key_t;

#define MUTEX_KIND_FAST 1
#define MUTEX_KIND_RECURSIVE 2

/* A once object: a completion word and the mutex that serialises first
   callers.  PTHREAD_ONCE_INIT leaves the mutex word null; pthread_once then
   still runs the routine exactly once. */
typedef struct {
  uint32_t done;
  tw_pthread_mutex_t mutex;
} tw_pthread_once_t;
#define TARNWELL_ONCE_INIT {0, 0}

/* The two wait hooks: (semaphore handle, time-out in ms) -> OS/2 result. */
typedef uint32_t (*tw_semaphore_wait_fn)(uint32_t handle, uint32_t timeout_ms);

/* Signals: numbers 1 to 28, a set is one word with bit n-1 for signal n. */
typedef uint32_t tw_sigset_t;
typedef void (*tw_signal_handler)(int);

struct signal_action {
  tw_signal_handler handler; /* a function, or 0 default, 1 ignore */
  tw_sigset_t mask;          /* blocked while the handler runs (no flags set) */
  uint32_t flags;            /* SA_RESET_TO_DEFAULT, SA_BLOCK_UNTIL_ACK */
};

#define SA_RESET_TO_DEFAULT 2u
#define SA_BLOCK_UNTIL_ACK 4u
#define SIG_ACKNOWLEDGE ((tw_signal_handler)4)
#define TARNWELL_NSIG 29

/* File record locks: the lock record that _fcntl's commands 5, 6 and 7
   read.  Commands and lock types have the numbers that the host's <fcntl.h>
   gives them (F_GETLK 5, F_SETLK 6, F_SETLKW 7; F_RDLCK 0, F_WRLCK 1,
   F_UNLCK 2), but the record is this one, not the host's struct flock. */
struct tw_flock {
  uint16_t l_type;   /* 0 shared, 1 exclusive, 2 unlock */
  uint16_t l_whence; /* commands 6 and 7 count l_start from the file's start */
  int32_t l_start;
  int32_t l_len;     /* 0: to the end of the file */
};

/* --- calls ---------------------------------------------------------------- */

#define TARNWELL_API __attribute__((visibility("default")))
#define TARNWELL_DECLARE(ret, name, params) \
  TARNWELL_API ret tarnwell_##name params;  \
  __asm__(".symver tarnwell_" #name ", " #name "@TARNWELL_1")

/* Each call below says what it answers, by one of three conventions:
     [-1/errno]  0 (or a value) on success, -1 with errno set on failure;
     [number]    0 or the error number as the result, errno untouched;
     [both]      the error number as the result and in errno as well.
   Error numbers are the C runtime's (EDEADLK 26, ETIMEDOUT 60, below). */

/* Thread record and registry. */
/* The caller's thread; a thread the library has not met yet is adopted. */
TARNWELL_DECLARE(tw_pthread_t, pthread_self, (void));
/* 1 when t1 and t2 are the same thread, else 0; any values, even ended threads. */
TARNWELL_DECLARE(int, pthread_equal, (tw_pthread_t t1, tw_pthread_t t2));
/* The address of a pointer slot of the caller's own, null until stored. */
TARNWELL_DECLARE(void **, _threadstore, (void));

/* Creation, exit, join, detach, cleanup handlers. */
/* Starts start_routine(arg) on a new thread, attributes from *attr (null:
   the defaults); *thread gets it.  [-1/errno]: EINVAL for a null
   start_routine, ENOMEM when the thread cannot be made; *thread cleared. */
TARNWELL_DECLARE(int, pthread_create,
                 (tw_pthread_t *thread, const tw_pthread_attr_t *attr,
                  void *(*start_routine)(void *), void *arg));
/* Ends the caller: cleanup handlers, exit hook, key destructors; value is
   what pthread_join reads.  Also exported as __endthread. */
TARNWELL_DECLARE(__attribute__((noreturn)) void, pthread_exit, (void *value));
/* Waits for thread to end and stores its exit value (value_ptr may be
   null), even long after it ended.  [-1/errno]: ESRCH (unknown, detached). */
TARNWELL_DECLARE(int, pthread_join, (tw_pthread_t thread, void **value_ptr));
/* Takes the ADDRESS of the pthread_t, makes the thread unjoinable and
   clears *thread.  [-1/errno]: EINVAL (null), ESRCH (already detached). */
TARNWELL_DECLARE(int, pthread_detach, (tw_pthread_t *thread));
/* Pushes routine(arg), run by pthread_exit or by a pop with execute != 0. */
TARNWELL_DECLARE(void, pthread_cleanup_push, (void (*routine)(void *), void *arg));
/* Takes the top cleanup handler off, running it when execute is non-zero. */
TARNWELL_DECLARE(void, pthread_cleanup_pop, (int execute));

/* Thread attributes.  Unless said otherwise: [number], EINVAL for a null
   attr or *attr. */
/* A new attribute object with the defaults (joinable, 64 KiB stack,
   priority 64).  [number]: ENOMEM. */
TARNWELL_DECLARE(int, pthread_attr_init, (tw_pthread_attr_t *attr));
/* Frees the object and clears *attr. */
TARNWELL_DECLARE(int, pthread_attr_destroy, (tw_pthread_attr_t *attr));
/* *state = 1 when detached, else 0. */
TARNWELL_DECLARE(int, pthread_attr_getdetachstate, (const tw_pthread_attr_t *attr, int *state));
/* state 1 detached, 0 joinable; anything else is EINVAL. */
TARNWELL_DECLARE(int, pthread_attr_setdetachstate, (tw_pthread_attr_t *attr, int state));
/* *addr = the stack address, always null. */
TARNWELL_DECLARE(int, pthread_attr_getstackaddr, (const tw_pthread_attr_t *attr, void **addr));
/* Always EINVAL: threads get their stacks from the system. */
TARNWELL_DECLARE(int, pthread_attr_setstackaddr, (tw_pthread_attr_t *attr, void *addr));
/* *size = the stack size in bytes. */
TARNWELL_DECLARE(int, pthread_attr_getstacksize, (const tw_pthread_attr_t *attr, uint32_t *size));
/* Sets the stack size; EINVAL below 1024 bytes. */
TARNWELL_DECLARE(int, pthread_attr_setstacksize, (tw_pthread_attr_t *attr, uint32_t size));
/* Sets the priority (library scale 0 to 126), unchecked.  [-1/errno]: EINVAL. */
TARNWELL_DECLARE(int, pthread_attr_setprio, (tw_pthread_attr_t *attr, int prio));
/* Threads made with attr wait for pthread_resume_np.  [-1/errno]: EINVAL. */
TARNWELL_DECLARE(int, pthread_attr_setcreatesuspend_np, (tw_pthread_attr_t *attr));
/* Accepted and ignored: always 0. */
TARNWELL_DECLARE(int, pthread_attr_setschedpolicy, (tw_pthread_attr_t *attr, int policy));

/* Priorities and yielding. */
/* The thread's priority, 0 to 126.  [-1/errno]: EINVAL (unknown or ended). */
TARNWELL_DECLARE(int, pthread_getprio, (tw_pthread_t thread));
/* Sets it.  [-1/errno]: EINVAL (prio outside 0..126), ESRCH (ended). */
TARNWELL_DECLARE(int, pthread_setprio, (tw_pthread_t thread, int prio));
/* Gives up the processor briefly; a safe point where signals are taken. */
TARNWELL_DECLARE(void, pthread_yield, (void));

/* Thread-specific data: 256 keys per process. */
/* A new key in *key; destructor (may be null) runs at thread exit for a
   non-null value.  [number]: EAGAIN when all keys are in use. */
TARNWELL_DECLARE(int, pthread_key_create, (tw_pthread_key_t *key, void (*destructor)(void *)));
/* Frees the key.  [number]: EBUSY while a thread holds a value, EINVAL. */
TARNWELL_DECLARE(int, pthread_key_delete, (tw_pthread_key_t key));
/* The caller's value for key; null when none or the key is invalid. */
TARNWELL_DECLARE(void *, pthread_getspecific, (tw_pthread_key_t key));
/* Sets the caller's value.  [number]: ENOMEM, EINVAL (key not in use). */
TARNWELL_DECLARE(int, pthread_setspecific, (tw_pthread_key_t key, const void *value));

/* Mutexes, mutex attributes and the wait hooks.  The ceiling calls read no
   argument beyond the mutex.  There is no static initialiser. */
/* Makes a mutex of the attribute's kind (null: fast).  [-1/errno]. */
TARNWELL_DECLARE(int, pthread_mutex_init, (tw_pthread_mutex_t *m, const tw_pthread_mutexattr_t *a));
/* Destroys an unheld mutex, or one held only by the caller.  [-1/errno]:
   EBUSY (held by another thread or waited for), EINVAL. */
TARNWELL_DECLARE(int, pthread_mutex_destroy, (tw_pthread_mutex_t *m));
/* Waits for the mutex.  0; [both] EDEADLK for a fast mutex's holder;
   -1 with EINVAL for an invalid handle. */
TARNWELL_DECLARE(int, pthread_mutex_lock, (tw_pthread_mutex_t *m));
/* Takes the mutex if free.  0; [both] EBUSY (16) for a fast mutex's
   holder; -1 with errno EBUSY when another thread holds it. */
TARNWELL_DECLARE(int, pthread_mutex_trylock, (tw_pthread_mutex_t *m));
/* Releases one level.  0; [both] EPERM (1) when nobody holds it; -1 with
   errno EINVAL when another thread does. */
TARNWELL_DECLARE(int, pthread_mutex_unlock, (tw_pthread_mutex_t *m));
/* A new attribute object, kind fast.  [-1/errno]: ENOMEM. */
TARNWELL_DECLARE(int, pthread_mutexattr_init, (tw_pthread_mutexattr_t *a));
/* Frees it.  [-1/errno]: EINVAL. */
TARNWELL_DECLARE(int, pthread_mutexattr_destroy, (tw_pthread_mutexattr_t *a));
/* kind MUTEX_KIND_FAST or MUTEX_KIND_RECURSIVE.  [-1/errno]: EINVAL. */
TARNWELL_DECLARE(int, pthread_mutexattr_setkind_np, (tw_pthread_mutexattr_t *a, int kind));
/* The kind; takes the handle itself.  -1 (EINVAL) for a null handle. */
TARNWELL_DECLARE(int, pthread_mutexattr_getkind_np, (tw_pthread_mutexattr_t a));
/* Stores a ceiling, which nothing enforces.  [-1/errno]: EINVAL. */
TARNWELL_DECLARE(int, pthread_mutexattr_setprioceiling, (tw_pthread_mutexattr_t *a, int ceiling));
/* *ceiling = the stored ceiling.  [-1/errno]: EINVAL. */
TARNWELL_DECLARE(int, pthread_mutexattr_getprioceiling, (const tw_pthread_mutexattr_t *a, int *ceiling));
/* Stores the caller's priority as the mutex's ceiling.  [-1/errno]: EINVAL. */
TARNWELL_DECLARE(int, pthread_mutex_setprioceiling, (tw_pthread_mutex_t *m, ...));
/* The mutex's ceiling itself.  -1 (EINVAL) for an invalid handle. */
TARNWELL_DECLARE(int, pthread_mutex_getprioceiling, (tw_pthread_mutex_t *m, ...));
/* Replaces the mutex-request and event-wait hooks every wait goes through
   (null restores the platform's call).  No result. */
TARNWELL_DECLARE(void, pthread_setfuncs, (tw_semaphore_wait_fn request, tw_semaphore_wait_fn wait));

/* Condition variables.  The deadline is absolute, on the clock of
   gettimeofday.  A signal sent to a waiter does not end its wait. */
/* Makes a condition.  [-1/errno]. */
TARNWELL_DECLARE(int, pthread_cond_init, (tw_pthread_cond_t *c, const tw_pthread_condattr_t *a));
/* Destroys it, releasing any thread still waiting.  [-1/errno]: EINVAL. */
TARNWELL_DECLARE(int, pthread_cond_destroy, (tw_pthread_cond_t *c));
/* Wakes one waiter; with none waiting, the next wait returns at once.
   [-1/errno]: EINVAL. */
TARNWELL_DECLARE(int, pthread_cond_signal, (tw_pthread_cond_t *c));
/* Wakes every waiter.  [-1/errno]: EINVAL. */
TARNWELL_DECLARE(int, pthread_cond_broadcast, (tw_pthread_cond_t *c));
/* Releases m, waits, takes m again: the result of that lock (0).  [-1/errno]:
   ENOMEM when the caller's wake-up semaphore cannot be made (m still held). */
TARNWELL_DECLARE(int, pthread_cond_wait, (tw_pthread_cond_t *c, tw_pthread_mutex_t *m));
/* As pthread_cond_wait until deadline; then [both] ETIMEDOUT (60), and
   the mutex is NOT held again.  A signal that comes as the time runs out
   wins: 0, with the mutex held.  A deadline too far ahead for 32-bit
   milliseconds waits the longest time that fits. */
TARNWELL_DECLARE(int, pthread_cond_timedwait,
                 (tw_pthread_cond_t *c, tw_pthread_mutex_t *m, const struct timespec *deadline));
/* A new condition attribute object.  [-1/errno]: ENOMEM. */
TARNWELL_DECLARE(int, pthread_condattr_init, (tw_pthread_condattr_t *a));
/* Frees it.  [-1/errno]: EINVAL. */
TARNWELL_DECLARE(int, pthread_condattr_destroy, (tw_pthread_condattr_t *a));

/* One-time initialisation. */
/* Runs routine once per once object (PTHREAD_ONCE_INIT); always 0. */
TARNWELL_DECLARE(int, pthread_once, (tw_pthread_once_t *once, void (*routine)(void)));

/* Signals: every call works on the calling thread's own actions, blocked
   set and pending set, with the C runtime's numbers 1 to 28. */
/* Resets the caller's signal state: every action default, nothing blocked
   or pending. */
TARNWELL_DECLARE(void, pthread_init, (void));
/* Installs handler for the caller; it runs with sig blocked until
   signal(sig, SIG_ACKNOWLEDGE), which unblocks it and answers the current
   handler.  The previous handler, or SIG_ERR with errno EINVAL. */
TARNWELL_DECLARE(tw_signal_handler, signal, (int sig, tw_signal_handler handler));
/* Reads and changes the caller's action for sig (act, oact may be null or
   one record).  [-1/errno]: EINVAL (no such signal, SIGKILL, a handler
   value that is no function, such as SIG_ACKNOWLEDGE). */
TARNWELL_DECLARE(int, _sigaction,
                 (int sig, const struct signal_action *act, struct signal_action *oact));
/* Changes the caller's blocked set (how SIG_BLOCK, SIG_UNBLOCK,
   SIG_SETMASK); what it unblocks runs before it returns.  [-1/errno]. */
TARNWELL_DECLARE(int, pthread_sigmask, (int how, const tw_sigset_t *set, tw_sigset_t *oset));
/* Makes sig pending for the caller and takes it before returning unless
   blocked.  [-1/errno]: EINVAL. */
TARNWELL_DECLARE(int, raise, (int sig));
/* *set = the caller's signals that are pending and blocked; 0. */
TARNWELL_DECLARE(int, _sigpending, (tw_sigset_t *set));
/* Waits with *set as blocked set until a signal is taken; always -1 with
   errno EINTR. */
TARNWELL_DECLARE(int, _sigsuspend, (const tw_sigset_t *set));
/* Waits until a signal is taken; answers 4 (EINTR itself) with errno EINTR. */
TARNWELL_DECLARE(int, _pause, (void));
/* Makes sig pending for thread and wakes it by what it waits in.
   [number]: EINVAL (sig above 28), ESRCH (not a live thread). */
TARNWELL_DECLARE(int, pthread_kill, (tw_pthread_t thread, int sig));
/* The C runtime's fork, for a process with one thread only.  [-1/errno]:
   ENOMEM while other threads live. */
TARNWELL_DECLARE(int, _fork, (void));

/* Suspension. */
/* Stops thread (the caller too) until pthread_resume_np.  [-1/errno]: ESRCH. */
TARNWELL_DECLARE(int, pthread_suspend_np, (tw_pthread_t thread));
/* Lets a suspended thread run on; 0 for a running one.  [-1/errno]:
   EINVAL (it waits in the library), ESRCH. */
TARNWELL_DECLARE(int, pthread_resume_np, (tw_pthread_t thread));

/* Random numbers: the library's own additive-feedback generator, not the
   host's. */
/* The next number, 0 to 2^31 - 1; seed 1 until srandom. */
TARNWELL_DECLARE(long, random, (void));
/* Starts the sequence again from seed. */
TARNWELL_DECLARE(void, srandom, (unsigned seed));

/* The build mark: copies the library's 20-character mark and its NUL (21
   bytes) into buffer and answers buffer. */
TARNWELL_DECLARE(char *, pthread_buildmark, (char *buffer));

/* File record locks.  _locking's modes: 0 shared, 1 exclusive (both wait),
   2 unlock, from the current file position. */
TARNWELL_DECLARE(int, _locking, (int handle, int mode, long length));
TARNWELL_DECLARE(int, _fcntl, (int handle, int command, ...));

/* Dynamic module loading.  A handle is the module's number; the mode
   argument of dlopen is not read. */
TARNWELL_DECLARE(void *, dlopen, (const char *name, int mode));
TARNWELL_DECLARE(void *, dlsym, (void *module, const char *name));
TARNWELL_DECLARE(int, dlclose, (void *module));
TARNWELL_DECLARE(char *, dlerror, (void));

/* Forwarders to the C runtime, for the POSIX spellings below: the
   signal-set calls over the one-word set, _kill with the C runtime's signal
   numbers, and the texts of the C runtime's error numbers. */
/* Empty set; full set (1 to 28); add, remove sig.  [-1/errno]: EINVAL. */
TARNWELL_DECLARE(int, sigemptyset, (tw_sigset_t *set));
TARNWELL_DECLARE(int, sigfillset, (tw_sigset_t *set));
TARNWELL_DECLARE(int, sigaddset, (tw_sigset_t *set, int sig));
TARNWELL_DECLARE(int, sigdelset, (tw_sigset_t *set, int sig));
/* 1 when sig is in *set, 0 when not.  [-1/errno]: EINVAL. */
TARNWELL_DECLARE(int, sigismember, (const tw_sigset_t *set, int sig));
/* Sends sig to process pid; the process takes it on thread 1.  [-1/errno]. */
TARNWELL_DECLARE(int, _kill, (int pid, int sig));
/* The text of a C runtime error number (others: the host's text). */
TARNWELL_DECLARE(char *, strerror, (int number));
/* Writes "prefix: text" for errno to standard error. */
TARNWELL_DECLARE(void, perror, (const char *prefix));

/* POSIX's struct sigaction over the C runtime's action record: the same
   three words under the POSIX field names, so that code written for
   sigaction() keeps its spelling.  sa_flags takes SA_RESETHAND (the C
   runtime's SA_RESET_TO_DEFAULT) or SA_BLOCK_UNTIL_ACK; with 0 the handler
   runs with its own signal and sa_mask blocked, and the blocked set is
   restored after it. */
#if !defined(TARNWELL_BUILDING_LIBRARY)
#undef sa_handler
#undef sa_sigaction
struct tarnwell_sigaction {
  tw_signal_handler sa_handler;
  tw_sigset_t sa_mask;
  uint32_t sa_flags;
};

/* sigaction(): _sigaction with the record above; act and oact may be one
   record.  The function and the record share their name as in POSIX, which
   C++ would warn about. */
#if defined(__cplusplus)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#endif
static inline int tarnwell_sigaction(int sig, const struct tarnwell_sigaction *act,
                                     struct tarnwell_sigaction *oact) {
  struct signal_action in = {0, 0, 0}, out = {0, 0, 0};
  if (act != 0) {
    in.handler = act->sa_handler;
    in.mask = act->sa_mask;
    in.flags = act->sa_flags;
  }
  const int result = tarnwell__sigaction(sig, act != 0 ? &in : 0, oact != 0 ? &out : 0);
  if (result == 0 && oact != 0) {
    oact->sa_handler = out.handler;
    oact->sa_mask = out.mask;
    oact->sa_flags = out.flags;
  }
  return result;
}
#if defined(__cplusplus)
#pragma GCC diagnostic pop
#endif
#endif

/* select and sleeping: waits that a signal ends.  The sets are the C
   library's fd_set and the time-out its struct timeval; the library itself
   sees the sets only as the bytes they are. */
#if defined(TARNWELL_BUILDING_LIBRARY)
typedef struct tw_handle_set tw_fd_set;
#else
typedef fd_set tw_fd_set;
#endif
struct timeval;
TARNWELL_DECLARE(int, select,
                 (int handle_count, tw_fd_set *read_set, tw_fd_set *write_set,
                  tw_fd_set *except_set, struct timeval *timeout));
TARNWELL_DECLARE(int, _sleep, (unsigned seconds));
TARNWELL_DECLARE(int, _sleep2, (unsigned milliseconds));

/* The calling thread's own alarm. */
TARNWELL_DECLARE(unsigned, alarm, (unsigned seconds));

/* --- handles and sockets ------------------------------------------------
   The blocking calls that a signal sent to the thread cuts short: the
   handler runs on the thread, then the call answers -1 with errno EINTR.
   Arguments and results are those of the host's calls of the same name
   (socklen_t is uint32_t). */
struct sockaddr;
TARNWELL_DECLARE(long, _read, (int handle, void *buffer, size_t length));
TARNWELL_DECLARE(long, _write, (int handle, const void *buffer, size_t length));
TARNWELL_DECLARE(long, recv, (int socket, void *buffer, size_t length, int flags));
TARNWELL_DECLARE(long, send, (int socket, const void *buffer, size_t length, int flags));
TARNWELL_DECLARE(long, recvfrom, (int socket, void *buffer, size_t length, int flags,
                                  struct sockaddr *address, uint32_t *address_length));
TARNWELL_DECLARE(long, sendto, (int socket, const void *buffer, size_t length, int flags,
                                const struct sockaddr *address, uint32_t address_length));
TARNWELL_DECLARE(int, accept, (int socket, struct sockaddr *address, uint32_t *address_length));
TARNWELL_DECLARE(int, connect,
                 (int socket, const struct sockaddr *address, uint32_t address_length));

/* --- socket and resolver wrappers -----------------------------------------
   New sockets are registered with the C runtime; host look-ups report a
   failure in h_errno and leave errno as it was. */
struct hostent;
struct netent;
struct protoent;
struct servent;
#if defined(TARNWELL_BUILDING_LIBRARY)
/* The library sees no host header; this is the host's layout. */
struct in_addr {
  uint32_t s_addr;
};
#endif
TARNWELL_DECLARE(int, socket, (int domain, int type, int protocol));
TARNWELL_DECLARE(int, _impsockhandle, (int handle, int flags));
TARNWELL_DECLARE(int, bind, (int socket, const struct sockaddr *address, uint32_t address_length));
TARNWELL_DECLARE(int, listen, (int socket, int backlog));
TARNWELL_DECLARE(int, shutdown, (int socket, int how));
TARNWELL_DECLARE(int, getsockname,
                 (int socket, struct sockaddr *address, uint32_t *address_length));
TARNWELL_DECLARE(int, getpeername,
                 (int socket, struct sockaddr *address, uint32_t *address_length));
TARNWELL_DECLARE(int, getsockopt,
                 (int socket, int level, int option, void *value, uint32_t *value_length));
TARNWELL_DECLARE(int, setsockopt,
                 (int socket, int level, int option, const void *value, uint32_t value_length));
TARNWELL_DECLARE(int, gethostname, (char *buffer, size_t length));
/* The host's 32-bit id; -1 with errno set when there is none. */
TARNWELL_DECLARE(long, gethostid, (void));
TARNWELL_DECLARE(struct hostent *, gethostbyname, (const char *name));
TARNWELL_DECLARE(struct hostent *, gethostbyaddr, (const void *address, uint32_t length, int type));
TARNWELL_DECLARE(struct netent *, getnetbyname, (const char *name));
TARNWELL_DECLARE(struct netent *, getnetbyaddr, (uint32_t network, int type));
TARNWELL_DECLARE(struct protoent *, getprotobyname, (const char *name));
TARNWELL_DECLARE(struct protoent *, getprotobynumber, (int number));
TARNWELL_DECLARE(struct servent *, getservbyname, (const char *name, const char *protocol));
TARNWELL_DECLARE(struct servent *, getservbyport, (int port, const char *protocol));
TARNWELL_DECLARE(uint32_t, inet_addr, (const char *text));
TARNWELL_DECLARE(char *, inet_ntoa, (struct in_addr address));
TARNWELL_DECLARE(uint32_t, _swapl, (uint32_t value));
TARNWELL_DECLARE(uint16_t, _swaps, (uint16_t value));
/* --- handles and files -----------------------------------------------------
   The C runtime's handle calls keep its handle table true: _close clears the
   handle's entry, dup and dup2 give the copy the entry of the original (a
   copy of a socket is a socket), pipe and open start with a clear entry.
   The calls on files by name answer as the host's calls of the same name
   but with the C runtime's error numbers.  Flags, modes and struct stat are
   the host's.  [-1/errno] all. */
struct stat;
TARNWELL_DECLARE(int, _close, (int handle));
TARNWELL_DECLARE(int, dup, (int handle));
TARNWELL_DECLARE(int, dup2, (int handle, int target));
TARNWELL_DECLARE(int, pipe, (int ends[2]));
/* origin 0, 1 or 2 (SEEK_SET, SEEK_CUR, SEEK_END); the new position. */
TARNWELL_DECLARE(long, _lseek, (int handle, long offset, int origin));
/* The third argument, the mode, is read when flags has O_CREAT. */
TARNWELL_DECLARE(int, open, (const char *path, int flags, ...));
TARNWELL_DECLARE(int, unlink, (const char *path));
TARNWELL_DECLARE(int, mkdir, (const char *path, unsigned mode));
TARNWELL_DECLARE(int, rmdir, (const char *path));
TARNWELL_DECLARE(int, rename, (const char *from, const char *to));
TARNWELL_DECLARE(int, access, (const char *path, int how));
TARNWELL_DECLARE(int, stat, (const char *path, struct stat *info));
TARNWELL_DECLARE(int, fstat, (int handle, struct stat *info));
TARNWELL_DECLARE(int, ftruncate, (int handle, long length));

/* Exported data: the resolver code of the last failed host look-up of any
   thread. */
TARNWELL_API extern int tarnwell_h_errno;
__asm__(".symver tarnwell_h_errno, h_errno@TARNWELL_1");

#ifdef __cplusplus
}
#endif

/* --- the public spellings ------------------------------------------------ */

#if !defined(TARNWELL_BUILDING_LIBRARY)

#define pthread_t tw_pthread_t
#define pthread_attr_t tw_pthread_attr_t
#define pthread_mutex_t tw_pthread_mutex_t
#define pthread_mutexattr_t tw_pthread_mutexattr_t
#define pthread_cond_t tw_pthread_cond_t
#define pthread_condattr_t tw_pthread_condattr_t
#define pthread_key_t tw_pthread_key_t
#define pthread_once_t tw_pthread_once_t
#define sigset_t tw_sigset_t

#undef PTHREAD_ONCE_INIT
#define PTHREAD_ONCE_INIT TARNWELL_ONCE_INIT
#undef NSIG
#define NSIG TARNWELL_NSIG

/* Signal numbers of the C runtime. */
#undef SIGHUP
#undef SIGINT
#undef SIGQUIT
#undef SIGILL
#undef SIGTRAP
#undef SIGABRT
#undef SIGEMT
#undef SIGFPE
#undef SIGKILL
#undef SIGBUS
#undef SIGSEGV
#undef SIGSYS
#undef SIGPIPE
#undef SIGALRM
#undef SIGTERM
#undef SIGUSR1
#undef SIGUSR2
#undef SIGCLD
#undef SIGCHLD
#undef SIGBREAK
#define SIGHUP 1
#define SIGINT 2
#define SIGQUIT 3
#define SIGILL 4
#define SIGTRAP 5
#define SIGABRT 6
#define SIGEMT 7
#define SIGFPE 8
#define SIGKILL 9
#define SIGBUS 10
#define SIGSEGV 11
#define SIGSYS 12
#define SIGPIPE 13
#define SIGALRM 14
#define SIGTERM 15
#define SIGUSR1 16
#define SIGUSR2 17
#define SIGCLD 18
#define SIGCHLD 18
#define SIGBREAK 21

/* The special handler values, in TARNWELL's handler type (the host's
   values are the same numbers). */
#undef SIG_DFL
#undef SIG_IGN
#undef SIG_ERR
#define SIG_DFL ((tw_signal_handler)0)
#define SIG_IGN ((tw_signal_handler)1)
#define SIG_ERR ((tw_signal_handler)-1)

#undef SIG_BLOCK
#undef SIG_UNBLOCK
#undef SIG_SETMASK
#define SIG_BLOCK 1
#define SIG_UNBLOCK 2
#define SIG_SETMASK 3

/* Error numbers of the C runtime, all of them spelled out: several differ
   from the host's (ENOSYS is 37 here, 38 on the host). */
#undef EPERM
#undef ENOENT
#undef ESRCH
#undef EINTR
#undef ENOEXEC
#undef EBADF
#undef EAGAIN
#undef ENOMEM
#undef EACCES
#undef ENOLCK
#undef EBUSY
#undef EINVAL
#undef ENFILE
#undef EMFILE
#undef EDEADLK
#undef ENOSYS
#undef ENAMETOOLONG
#undef EOPNOTSUPP
#undef ETIMEDOUT
#define EPERM 1
#define ENOENT 2
#define ESRCH 3
#define EINTR 4
#define ENOEXEC 8
#define EBADF 9
#define EAGAIN 11
#define ENOMEM 12
#define EACCES 13
#define ENOLCK 15
#define EBUSY 16
#define EINVAL 22
#define ENFILE 23
#define EMFILE 24
#define EDEADLK 26
#define ENOSYS 37
#define ENAMETOOLONG 38
#define EOPNOTSUPP 45
#define ETIMEDOUT 60

#define pthread_self tarnwell_pthread_self
#define pthread_equal tarnwell_pthread_equal
#define _threadstore tarnwell__threadstore
#define pthread_create tarnwell_pthread_create
#define pthread_exit tarnwell_pthread_exit
#define __endthread tarnwell_pthread_exit
#define pthread_join tarnwell_pthread_join
#define pthread_detach tarnwell_pthread_detach
#undef pthread_cleanup_push
#undef pthread_cleanup_pop
#define pthread_cleanup_push tarnwell_pthread_cleanup_push
#define pthread_cleanup_pop tarnwell_pthread_cleanup_pop
#define pthread_attr_init tarnwell_pthread_attr_init
#define pthread_attr_destroy tarnwell_pthread_attr_destroy
#define pthread_attr_getdetachstate tarnwell_pthread_attr_getdetachstate
#define pthread_attr_setdetachstate tarnwell_pthread_attr_setdetachstate
#define pthread_attr_getstackaddr tarnwell_pthread_attr_getstackaddr
#define pthread_attr_setstackaddr tarnwell_pthread_attr_setstackaddr
#define pthread_attr_getstacksize tarnwell_pthread_attr_getstacksize
#define pthread_attr_setstacksize tarnwell_pthread_attr_setstacksize
#define pthread_attr_setprio tarnwell_pthread_attr_setprio
#define pthread_attr_setcreatesuspend_np tarnwell_pthread_attr_setcreatesuspend_np
#define pthread_attr_setschedpolicy tarnwell_pthread_attr_setschedpolicy
#define pthread_getprio tarnwell_pthread_getprio
#define pthread_setprio tarnwell_pthread_setprio
#define pthread_yield tarnwell_pthread_yield
#define pthread_key_create tarnwell_pthread_key_create
#define pthread_key_delete tarnwell_pthread_key_delete
#define pthread_getspecific tarnwell_pthread_getspecific
#define pthread_setspecific tarnwell_pthread_setspecific
#define pthread_mutex_init tarnwell_pthread_mutex_init
#define pthread_mutex_destroy tarnwell_pthread_mutex_destroy
#define pthread_mutex_lock tarnwell_pthread_mutex_lock
#define pthread_mutex_trylock tarnwell_pthread_mutex_trylock
#define pthread_mutex_unlock tarnwell_pthread_mutex_unlock
#define pthread_mutexattr_init tarnwell_pthread_mutexattr_init
#define pthread_mutexattr_destroy tarnwell_pthread_mutexattr_destroy
#define pthread_mutexattr_setkind_np tarnwell_pthread_mutexattr_setkind_np
#define pthread_mutexattr_getkind_np tarnwell_pthread_mutexattr_getkind_np
#define pthread_mutexattr_setprioceiling tarnwell_pthread_mutexattr_setprioceiling
#define pthread_mutexattr_getprioceiling tarnwell_pthread_mutexattr_getprioceiling
#define pthread_mutex_setprioceiling tarnwell_pthread_mutex_setprioceiling
#define pthread_mutex_getprioceiling tarnwell_pthread_mutex_getprioceiling
#define pthread_setfuncs tarnwell_pthread_setfuncs
#define pthread_cond_init tarnwell_pthread_cond_init
#define pthread_cond_destroy tarnwell_pthread_cond_destroy
#define pthread_cond_signal tarnwell_pthread_cond_signal
#define pthread_cond_broadcast tarnwell_pthread_cond_broadcast
#define pthread_cond_wait tarnwell_pthread_cond_wait
#define pthread_cond_timedwait tarnwell_pthread_cond_timedwait
#define pthread_condattr_init tarnwell_pthread_condattr_init
#define pthread_condattr_destroy tarnwell_pthread_condattr_destroy
#define pthread_once tarnwell_pthread_once
#define pthread_init tarnwell_pthread_init
#define signal tarnwell_signal
#define __signal tarnwell_signal
#define _sigaction tarnwell__sigaction
#define __sigaction tarnwell__sigaction
#define pthread_sigmask tarnwell_pthread_sigmask
#define _sigprocmask tarnwell_pthread_sigmask
#define __sigprocmask tarnwell_pthread_sigmask
#define raise tarnwell_raise
#define __raise tarnwell_raise
#define _sigpending tarnwell__sigpending
#define __sigpending tarnwell__sigpending
#define _sigsuspend tarnwell__sigsuspend
#define __sigsuspend tarnwell__sigsuspend
#define _pause tarnwell__pause
#define __pause tarnwell__pause
#define pthread_kill tarnwell_pthread_kill
#define _fork tarnwell__fork
#define __fork tarnwell__fork
#define pthread_suspend_np tarnwell_pthread_suspend_np
#define pthread_resume_np tarnwell_pthread_resume_np
#define random tarnwell_random
#define srandom tarnwell_srandom
#define pthread_buildmark tarnwell_pthread_buildmark

#define _locking tarnwell__locking
#define locking tarnwell__locking

#define dlopen tarnwell_dlopen
#define dlsym tarnwell_dlsym
#define dlclose tarnwell_dlclose
#define dlerror tarnwell_dlerror

/* The POSIX signal calls, on the library's per-thread signals with the C
   runtime's numbers and one-word sets. */
#define sigaction tarnwell_sigaction
#define sigprocmask tarnwell_pthread_sigmask
#define sigpending tarnwell__sigpending
#define sigsuspend tarnwell__sigsuspend
#define pause tarnwell__pause
#define kill tarnwell__kill
#define _kill tarnwell__kill
#define sigemptyset tarnwell_sigemptyset
#define sigfillset tarnwell_sigfillset
#define sigaddset tarnwell_sigaddset
#define sigdelset tarnwell_sigdelset
#define sigismember tarnwell_sigismember
#define strerror tarnwell_strerror
#define perror tarnwell_perror
#undef SA_RESETHAND
#define SA_RESETHAND SA_RESET_TO_DEFAULT

#if defined(__cplusplus)
/* <cstring>, <cstdio> and <csignal>, parsed before the names above took
   over, put the host's strerror, perror, signal and raise into std:
   std::signal now reads std::tarnwell_signal, so std:: reaches TARNWELL's
   and the C runtime's calls too. */
namespace std {
using ::tarnwell_perror;
using ::tarnwell_raise;
using ::tarnwell_signal;
using ::tarnwell_strerror;
}
#endif

/* --- refused spellings -----------------------------------------------------
   Host calls and constants that would take TARNWELL's types or the C
   runtime's numbers with the host's meaning (a 4-byte sigset_t written as
   the host's 128 bytes, SIGUSR1 sent as the host's signal 16).  Using one
   stops the compile with a message that says what to use instead.
   TARNWELL_REFUSE stays defined: these spellings expand to it where the
   application uses them. */
#define TARNWELL_PRAGMA(text) _Pragma(#text)
#define TARNWELL_REFUSE(message) TARNWELL_PRAGMA(GCC error message) 0

/* Mutex kinds. */
#undef pthread_mutexattr_settype
#undef pthread_mutexattr_gettype
#define pthread_mutexattr_settype(...) TARNWELL_REFUSE("TARNWELL: no pthread_mutexattr_settype: use pthread_mutexattr_setkind_np(&attr, MUTEX_KIND_RECURSIVE or MUTEX_KIND_FAST)")
#define pthread_mutexattr_gettype(...) TARNWELL_REFUSE("TARNWELL: no pthread_mutexattr_gettype: use pthread_mutexattr_getkind_np(attr)")
#undef PTHREAD_MUTEX_NORMAL
#undef PTHREAD_MUTEX_RECURSIVE
#undef PTHREAD_MUTEX_ERRORCHECK
#undef PTHREAD_MUTEX_DEFAULT
#define PTHREAD_MUTEX_NORMAL TARNWELL_REFUSE("TARNWELL: no PTHREAD_MUTEX_NORMAL: use MUTEX_KIND_FAST with pthread_mutexattr_setkind_np")
#define PTHREAD_MUTEX_RECURSIVE TARNWELL_REFUSE("TARNWELL: no PTHREAD_MUTEX_RECURSIVE: use MUTEX_KIND_RECURSIVE with pthread_mutexattr_setkind_np")
#define PTHREAD_MUTEX_ERRORCHECK TARNWELL_REFUSE("TARNWELL: no PTHREAD_MUTEX_ERRORCHECK: a fast mutex (MUTEX_KIND_FAST) already reports EDEADLK and EPERM")
#define PTHREAD_MUTEX_DEFAULT TARNWELL_REFUSE("TARNWELL: no PTHREAD_MUTEX_DEFAULT: use MUTEX_KIND_FAST with pthread_mutexattr_setkind_np")

/* Static initialisers: every mutex and condition is a record that its init
   call makes. */
#undef PTHREAD_MUTEX_INITIALIZER
#undef PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP
#undef PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP
#undef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
#undef PTHREAD_COND_INITIALIZER
#define PTHREAD_MUTEX_INITIALIZER TARNWELL_REFUSE("TARNWELL: no static initialiser: call pthread_mutex_init (pthread_once can run it once)")
#define PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP TARNWELL_REFUSE("TARNWELL: no static initialiser: call pthread_mutex_init with a MUTEX_KIND_RECURSIVE attribute")
#define PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP TARNWELL_REFUSE("TARNWELL: no static initialiser: call pthread_mutex_init")
#define PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP TARNWELL_REFUSE("TARNWELL: no static initialiser: call pthread_mutex_init")
#define PTHREAD_COND_INITIALIZER TARNWELL_REFUSE("TARNWELL: no static initialiser: call pthread_cond_init (pthread_once can run it once)")

/* Host thread calls on TARNWELL's thread, attribute, mutex and condition
   handles. */
#undef pthread_cancel
#undef pthread_testcancel
#undef pthread_setcancelstate
#undef pthread_setcanceltype
#define pthread_cancel(...) TARNWELL_REFUSE("TARNWELL: no thread cancellation: have the thread end itself with pthread_exit, for example from a handler sent with pthread_kill")
#define pthread_testcancel(...) TARNWELL_REFUSE("TARNWELL: no thread cancellation: have the thread end itself with pthread_exit")
#define pthread_setcancelstate(...) TARNWELL_REFUSE("TARNWELL: no thread cancellation: have the thread end itself with pthread_exit")
#define pthread_setcanceltype(...) TARNWELL_REFUSE("TARNWELL: no thread cancellation: have the thread end itself with pthread_exit")
#undef pthread_setschedparam
#undef pthread_getschedparam
#undef pthread_setschedprio
#define pthread_setschedparam(...) TARNWELL_REFUSE("TARNWELL: no pthread_setschedparam: use pthread_setprio(thread, 0 to 126)")
#define pthread_getschedparam(...) TARNWELL_REFUSE("TARNWELL: no pthread_getschedparam: use pthread_getprio(thread)")
#define pthread_setschedprio(...) TARNWELL_REFUSE("TARNWELL: no pthread_setschedprio: use pthread_setprio(thread, 0 to 126)")
#undef pthread_setname_np
#undef pthread_getname_np
#define pthread_setname_np(...) TARNWELL_REFUSE("TARNWELL: pthread_setname_np takes a host thread: TARNWELL threads are named tw-<id> by the platform")
#define pthread_getname_np(...) TARNWELL_REFUSE("TARNWELL: pthread_getname_np takes a host thread: TARNWELL threads are named tw-<id> by the platform")
#undef pthread_tryjoin_np
#undef pthread_timedjoin_np
#undef pthread_clockjoin_np
#define pthread_tryjoin_np(...) TARNWELL_REFUSE("TARNWELL: no pthread_tryjoin_np: use pthread_join")
#define pthread_timedjoin_np(...) TARNWELL_REFUSE("TARNWELL: no pthread_timedjoin_np: use pthread_join")
#define pthread_clockjoin_np(...) TARNWELL_REFUSE("TARNWELL: no pthread_clockjoin_np: use pthread_join")
#undef pthread_getattr_np
#undef pthread_getattr_default_np
#undef pthread_setattr_default_np
#undef pthread_setaffinity_np
#undef pthread_getaffinity_np
#undef pthread_getcpuclockid
#undef pthread_sigqueue
#define pthread_getattr_np(...) TARNWELL_REFUSE("TARNWELL: pthread_getattr_np takes a host thread and host attributes")
#define pthread_getattr_default_np(...) TARNWELL_REFUSE("TARNWELL: pthread_getattr_default_np takes host attributes: use pthread_attr_init")
#define pthread_setattr_default_np(...) TARNWELL_REFUSE("TARNWELL: pthread_setattr_default_np takes host attributes: pass an attribute object to pthread_create")
#define pthread_setaffinity_np(...) TARNWELL_REFUSE("TARNWELL: pthread_setaffinity_np takes a host thread")
#define pthread_getaffinity_np(...) TARNWELL_REFUSE("TARNWELL: pthread_getaffinity_np takes a host thread")
#define pthread_getcpuclockid(...) TARNWELL_REFUSE("TARNWELL: pthread_getcpuclockid takes a host thread")
#define pthread_sigqueue(...) TARNWELL_REFUSE("TARNWELL: no pthread_sigqueue: use pthread_kill(thread, sig)")
#undef pthread_attr_setstack
#undef pthread_attr_getstack
#undef pthread_attr_setguardsize
#undef pthread_attr_getguardsize
#undef pthread_attr_setscope
#undef pthread_attr_getscope
#undef pthread_attr_setinheritsched
#undef pthread_attr_getinheritsched
#undef pthread_attr_setschedparam
#undef pthread_attr_getschedparam
#undef pthread_attr_getschedpolicy
#undef pthread_attr_setaffinity_np
#undef pthread_attr_getaffinity_np
#undef pthread_attr_setsigmask_np
#undef pthread_attr_getsigmask_np
#define pthread_attr_setstack(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_setstack: use pthread_attr_setstacksize")
#define pthread_attr_getstack(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_getstack: use pthread_attr_getstacksize")
#define pthread_attr_setguardsize(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_setguardsize: TARNWELL attributes are detach state, stack size, priority and create-suspended")
#define pthread_attr_getguardsize(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_getguardsize: TARNWELL attributes are detach state, stack size, priority and create-suspended")
#define pthread_attr_setscope(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_setscope: every thread is a system thread")
#define pthread_attr_getscope(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_getscope: every thread is a system thread")
#define pthread_attr_setinheritsched(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_setinheritsched: the priority is given by pthread_attr_setprio")
#define pthread_attr_getinheritsched(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_getinheritsched: the priority is given by pthread_attr_setprio")
#define pthread_attr_setschedparam(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_setschedparam: use pthread_attr_setprio(&attr, 0 to 126)")
#define pthread_attr_getschedparam(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_getschedparam: the priority is given by pthread_attr_setprio")
#define pthread_attr_getschedpolicy(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_getschedpolicy: the policy has no effect")
#define pthread_attr_setaffinity_np(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_setaffinity_np: TARNWELL attributes are detach state, stack size, priority and create-suspended")
#define pthread_attr_getaffinity_np(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_getaffinity_np: TARNWELL attributes are detach state, stack size, priority and create-suspended")
#define pthread_attr_setsigmask_np(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_setsigmask_np: a new thread starts with no signal blocked; use pthread_sigmask in it")
#define pthread_attr_getsigmask_np(...) TARNWELL_REFUSE("TARNWELL: no pthread_attr_getsigmask_np: a new thread starts with no signal blocked")
#undef pthread_mutex_timedlock
#undef pthread_mutex_clocklock
#undef pthread_mutex_consistent
#undef pthread_mutex_consistent_np
#undef pthread_mutexattr_setpshared
#undef pthread_mutexattr_getpshared
#undef pthread_mutexattr_setprotocol
#undef pthread_mutexattr_getprotocol
#undef pthread_mutexattr_setrobust
#undef pthread_mutexattr_getrobust
#undef pthread_mutexattr_setrobust_np
#undef pthread_mutexattr_getrobust_np
#define pthread_mutex_timedlock(...) TARNWELL_REFUSE("TARNWELL: no pthread_mutex_timedlock: use pthread_mutex_trylock, or a condition with pthread_cond_timedwait")
#define pthread_mutex_clocklock(...) TARNWELL_REFUSE("TARNWELL: no pthread_mutex_clocklock: use pthread_mutex_trylock, or a condition with pthread_cond_timedwait")
#define pthread_mutex_consistent(...) TARNWELL_REFUSE("TARNWELL: no robust mutexes")
#define pthread_mutex_consistent_np(...) TARNWELL_REFUSE("TARNWELL: no robust mutexes")
#define pthread_mutexattr_setpshared(...) TARNWELL_REFUSE("TARNWELL: no process-shared mutexes: a mutex serves the threads of one process")
#define pthread_mutexattr_getpshared(...) TARNWELL_REFUSE("TARNWELL: no process-shared mutexes: a mutex serves the threads of one process")
#define pthread_mutexattr_setprotocol(...) TARNWELL_REFUSE("TARNWELL: no mutex protocols: use pthread_mutexattr_setprioceiling")
#define pthread_mutexattr_getprotocol(...) TARNWELL_REFUSE("TARNWELL: no mutex protocols: use pthread_mutexattr_getprioceiling")
#define pthread_mutexattr_setrobust(...) TARNWELL_REFUSE("TARNWELL: no robust mutexes")
#define pthread_mutexattr_getrobust(...) TARNWELL_REFUSE("TARNWELL: no robust mutexes")
#define pthread_mutexattr_setrobust_np(...) TARNWELL_REFUSE("TARNWELL: no robust mutexes")
#define pthread_mutexattr_getrobust_np(...) TARNWELL_REFUSE("TARNWELL: no robust mutexes")
#undef pthread_cond_clockwait
#undef pthread_condattr_setclock
#undef pthread_condattr_getclock
#undef pthread_condattr_setpshared
#undef pthread_condattr_getpshared
#define pthread_cond_clockwait(...) TARNWELL_REFUSE("TARNWELL: no pthread_cond_clockwait: use pthread_cond_timedwait, whose deadline is on the clock of gettimeofday")
#define pthread_condattr_setclock(...) TARNWELL_REFUSE("TARNWELL: no pthread_condattr_setclock: deadlines are on the clock of gettimeofday")
#define pthread_condattr_getclock(...) TARNWELL_REFUSE("TARNWELL: no pthread_condattr_getclock: deadlines are on the clock of gettimeofday")
#define pthread_condattr_setpshared(...) TARNWELL_REFUSE("TARNWELL: no process-shared conditions: a condition serves the threads of one process")
#define pthread_condattr_getpshared(...) TARNWELL_REFUSE("TARNWELL: no process-shared conditions: a condition serves the threads of one process")

/* Host signal calls on the one-word set or with the C runtime's numbers. */
#undef sigwait
#undef sigwaitinfo
#undef sigtimedwait
#undef sigqueue
#undef killpg
#undef tgkill
#undef pselect
#define sigwait(...) TARNWELL_REFUSE("TARNWELL: no sigwait: install a handler with sigaction and wait with sigsuspend")
#define sigwaitinfo(...) TARNWELL_REFUSE("TARNWELL: no sigwaitinfo: install a handler with sigaction and wait with sigsuspend")
#define sigtimedwait(...) TARNWELL_REFUSE("TARNWELL: no sigtimedwait: install a handler with sigaction and wait with sigsuspend")
#define sigqueue(...) TARNWELL_REFUSE("TARNWELL: no sigqueue: use kill(pid, sig) for the process or pthread_kill(thread, sig) for one thread")
#define killpg(...) TARNWELL_REFUSE("TARNWELL: no killpg: use kill(pid, sig) with the C runtime's signal numbers")
#define tgkill(...) TARNWELL_REFUSE("TARNWELL: no tgkill: use pthread_kill(thread, sig)")
#define pselect(...) TARNWELL_REFUSE("TARNWELL: no pselect: block signals with pthread_sigmask around select")
#undef psignal
#undef psiginfo
#undef strsignal
#define psignal(...) TARNWELL_REFUSE("TARNWELL: psignal would name the host's signal of that number: the numbers are the C runtime's")
#define psiginfo(...) TARNWELL_REFUSE("TARNWELL: psiginfo would name the host's signal of that number: the numbers are the C runtime's")
#define strsignal(...) TARNWELL_REFUSE("TARNWELL: strsignal would name the host's signal of that number: the numbers are the C runtime's")
#undef sigset
#undef sighold
#undef sigrelse
#undef sigignore
#undef sigpause
#undef siginterrupt
#undef bsd_signal
#undef sysv_signal
#undef ssignal
#undef gsignal
#undef sigblock
#undef sigsetmask
#undef siggetmask
#undef sigisemptyset
#undef sigandset
#undef sigorset
#define sigset(...) TARNWELL_REFUSE("TARNWELL: no sigset: use signal or sigaction")
#define sighold(...) TARNWELL_REFUSE("TARNWELL: no sighold: use sigprocmask(SIG_BLOCK, ...)")
#define sigrelse(...) TARNWELL_REFUSE("TARNWELL: no sigrelse: use sigprocmask(SIG_UNBLOCK, ...)")
#define sigignore(...) TARNWELL_REFUSE("TARNWELL: no sigignore: use signal(sig, SIG_IGN)")
#define sigpause(...) TARNWELL_REFUSE("TARNWELL: no sigpause: use sigsuspend")
#define siginterrupt(...) TARNWELL_REFUSE("TARNWELL: no siginterrupt: a signal always interrupts the library's blocking calls")
#define bsd_signal(...) TARNWELL_REFUSE("TARNWELL: no bsd_signal: use signal or sigaction")
#define sysv_signal(...) TARNWELL_REFUSE("TARNWELL: no sysv_signal: use sigaction with SA_RESETHAND")
#define ssignal(...) TARNWELL_REFUSE("TARNWELL: no ssignal: use signal")
#define gsignal(...) TARNWELL_REFUSE("TARNWELL: no gsignal: use raise")
#define sigblock(...) TARNWELL_REFUSE("TARNWELL: no sigblock: use sigprocmask(SIG_BLOCK, ...)")
#define sigsetmask(...) TARNWELL_REFUSE("TARNWELL: no sigsetmask: use sigprocmask(SIG_SETMASK, ...)")
#define siggetmask(...) TARNWELL_REFUSE("TARNWELL: no siggetmask: use sigprocmask(SIG_BLOCK, NULL, &old)")
#define sigisemptyset(...) TARNWELL_REFUSE("TARNWELL: no sigisemptyset: a sigset_t is one word, compare it with 0")
#define sigandset(...) TARNWELL_REFUSE("TARNWELL: no sigandset: a sigset_t is one word, use &")
#define sigorset(...) TARNWELL_REFUSE("TARNWELL: no sigorset: a sigset_t is one word, use |")

/* Host signals and flags that the C runtime does not have: their host
   numbers name other signals or flags of its own. */
#undef SIGSTOP
#undef SIGCONT
#undef SIGTSTP
#undef SIGTTIN
#undef SIGTTOU
#undef SIGURG
#undef SIGXCPU
#undef SIGXFSZ
#undef SIGVTALRM
#undef SIGPROF
#undef SIGWINCH
#undef SIGIO
#undef SIGPOLL
#undef SIGPWR
#undef SIGSTKFLT
#undef SIGIOT
#undef SIGUNUSED
#undef SIGRTMIN
#undef SIGRTMAX
#define SIGSTOP TARNWELL_REFUSE("TARNWELL: no SIGSTOP: suspend a thread with pthread_suspend_np")
#define SIGCONT TARNWELL_REFUSE("TARNWELL: no SIGCONT: resume a thread with pthread_resume_np")
#define SIGTSTP TARNWELL_REFUSE("TARNWELL: the C runtime has no SIGTSTP")
#define SIGTTIN TARNWELL_REFUSE("TARNWELL: the C runtime has no SIGTTIN")
#define SIGTTOU TARNWELL_REFUSE("TARNWELL: the C runtime has no SIGTTOU")
#define SIGURG TARNWELL_REFUSE("TARNWELL: the C runtime has no SIGURG")
#define SIGXCPU TARNWELL_REFUSE("TARNWELL: the C runtime has no SIGXCPU")
#define SIGXFSZ TARNWELL_REFUSE("TARNWELL: the C runtime has no SIGXFSZ")
#define SIGVTALRM TARNWELL_REFUSE("TARNWELL: the C runtime has no SIGVTALRM: use alarm and SIGALRM")
#define SIGPROF TARNWELL_REFUSE("TARNWELL: the C runtime has no SIGPROF")
#define SIGWINCH TARNWELL_REFUSE("TARNWELL: the C runtime has no SIGWINCH")
#define SIGIO TARNWELL_REFUSE("TARNWELL: the C runtime has no SIGIO")
#define SIGPOLL TARNWELL_REFUSE("TARNWELL: the C runtime has no SIGPOLL")
#define SIGPWR TARNWELL_REFUSE("TARNWELL: the C runtime has no SIGPWR")
#define SIGSTKFLT TARNWELL_REFUSE("TARNWELL: the C runtime has no SIGSTKFLT")
#define SIGIOT TARNWELL_REFUSE("TARNWELL: no SIGIOT: use SIGABRT")
#define SIGUNUSED TARNWELL_REFUSE("TARNWELL: the C runtime has no SIGUNUSED")
#define SIGRTMIN TARNWELL_REFUSE("TARNWELL: the C runtime has no real-time signals: use SIGUSR1 or SIGUSR2")
#define SIGRTMAX TARNWELL_REFUSE("TARNWELL: the C runtime has no real-time signals: use SIGUSR1 or SIGUSR2")
#undef SIG_HOLD
#define SIG_HOLD TARNWELL_REFUSE("TARNWELL: no SIG_HOLD: block the signal with sigprocmask")
#undef SA_RESTART
#undef SA_SIGINFO
#undef SA_NODEFER
#undef SA_NOMASK
#undef SA_ONSTACK
#undef SA_STACK
#undef SA_ONESHOT
#undef SA_INTERRUPT
#undef SA_NOCLDSTOP
#undef SA_NOCLDWAIT
#define SA_RESTART TARNWELL_REFUSE("TARNWELL: no SA_RESTART: a call interrupted by a signal returns EINTR; call it again")
#define SA_SIGINFO TARNWELL_REFUSE("TARNWELL: no SA_SIGINFO: handlers take the signal number only; set sa_handler")
#define SA_NODEFER TARNWELL_REFUSE("TARNWELL: no SA_NODEFER: with sa_flags 0 the handler runs with its signal blocked; SA_RESETHAND leaves it unblocked")
#define SA_NOMASK TARNWELL_REFUSE("TARNWELL: no SA_NOMASK: with sa_flags 0 the handler runs with its signal blocked; SA_RESETHAND leaves it unblocked")
#define SA_ONSTACK TARNWELL_REFUSE("TARNWELL: no SA_ONSTACK: handlers run on the thread's own stack")
#define SA_STACK TARNWELL_REFUSE("TARNWELL: no SA_STACK: handlers run on the thread's own stack")
#define SA_ONESHOT TARNWELL_REFUSE("TARNWELL: no SA_ONESHOT: use SA_RESETHAND")
#define SA_INTERRUPT TARNWELL_REFUSE("TARNWELL: no SA_INTERRUPT: a signal always interrupts the library's blocking calls")
#define SA_NOCLDSTOP TARNWELL_REFUSE("TARNWELL: no SA_NOCLDSTOP: the C runtime's SIGCHLD has no flags")
#define SA_NOCLDWAIT TARNWELL_REFUSE("TARNWELL: no SA_NOCLDWAIT: the C runtime's SIGCHLD has no flags")
#define sa_sigaction TARNWELL_REFUSE("TARNWELL: no sa_sigaction: handlers take the signal number only; set sa_handler")

#define select tarnwell_select
#define _select tarnwell_select
#define __select tarnwell_select
#define _sleep tarnwell__sleep
#define __sleep tarnwell__sleep
#define _sleep2 tarnwell__sleep2
#define __sleep2 tarnwell__sleep2
#define alarm tarnwell_alarm
#define _alarm tarnwell_alarm
#define __alarm tarnwell_alarm

/* Handles and sockets that a signal can interrupt. */
#define _read tarnwell__read
#define __read tarnwell__read
#define _write tarnwell__write
#define __write tarnwell__write
#define recv tarnwell_recv
#define __recv tarnwell_recv
#define send tarnwell_send
#define __send tarnwell_send
#define recvfrom tarnwell_recvfrom
#define __recvfrom tarnwell_recvfrom
#define sendto tarnwell_sendto
#define __sendto tarnwell_sendto
#define accept tarnwell_accept
#define __accept tarnwell_accept
#define connect tarnwell_connect
#define __connect tarnwell_connect

/* --- handles and files: the POSIX spellings -------------------------------
   After the header the handle and file calls of a port are the C
   runtime's: a signal cuts read, write and sleep short, close keeps the
   handle table true, and every errno they leave is in the C runtime's
   numbering.  Each is a function-like macro, so that the name where it is
   not called (struct stat, a member named read that is declared or
   assigned) keeps its meaning, and (read)(...) still reaches the host's
   call, as (usleep)(...) reaches a refused one.  In C++ a stream's member
   functions share the names read, write and close: there only a call with
   the POSIX call's count of arguments is mapped (read and write take
   three, close one), and a stream's read(buffer, count) or close() keeps
   its name.

   The spellings that stay the host's, all in one place: errno after a
   failure of one of them holds the host's number, which may read as
   another name here (the host's ENAMETOOLONG is the C runtime's
   EINPROGRESS), and a signal does not cut them short.  They are open in
   C++ only (a stream's open(name, mode) takes as many arguments as the
   POSIX call, so the two cannot be told apart; C maps open), creat,
   openat, chdir, getcwd, chmod, chown, link, symlink, readlink, truncate,
   fsync, isatty, socketpair (hand its sockets to _impsockhandle), wait and
   waitpid, and the calls on streams (fopen, fread, ...). */
#define TARNWELL_COUNT(...) TARNWELL_COUNT_(__VA_ARGS__, 6, 5, 4, 3, 2, 1, 0, 0)
#define TARNWELL_COUNT_(a, b, c, d, e, f, n, ...) n
#define TARNWELL_JOIN(a, b) TARNWELL_JOIN_(a, b)
#define TARNWELL_JOIN_(a, b) a##b
#if defined(__cplusplus)
/* TARNWELL_CALL3: the entry for a call of three arguments, the member's own
   name for any other count.  TARNWELL_CALL1: the entry for one argument,
   the member's name for none or several.  An empty list is told from one
   argument without __VA_OPT__, which C++ before C++20 lacks: the list is
   empty only when neither it, nor it after a macro that a following
   parenthesis expands to a comma, nor it followed by a parenthesis, holds a
   comma, but all three together do. */
#define TARNWELL_HAS_COMMA(...) TARNWELL_COUNT_(__VA_ARGS__, 1, 1, 1, 1, 1, 0, 0)
#define TARNWELL_COMMA_IF_CALLED(...) ,
#define TARNWELL_JOIN4(a, b, c, d, e) a##b##c##d##e
#define TARNWELL_EMPTY_CASE(a, b, c, d) TARNWELL_JOIN4(TARNWELL_EMPTY_CASE_, a, b, c, d)
#define TARNWELL_EMPTY_CASE_0001 ,
#define TARNWELL_IS_EMPTY(...) \
  TARNWELL_HAS_COMMA(TARNWELL_EMPTY_CASE( \
      TARNWELL_HAS_COMMA(__VA_ARGS__), TARNWELL_HAS_COMMA(TARNWELL_COMMA_IF_CALLED __VA_ARGS__), \
      TARNWELL_HAS_COMMA(__VA_ARGS__()), TARNWELL_HAS_COMMA(TARNWELL_COMMA_IF_CALLED __VA_ARGS__())))
#define TARNWELL_CALL3(entry, member, ...) \
  TARNWELL_JOIN(TARNWELL_PICK3_, TARNWELL_COUNT(__VA_ARGS__))(entry, member)(__VA_ARGS__)
#define TARNWELL_CALL1(entry, member, ...) \
  TARNWELL_JOIN(TARNWELL_PICK1_, \
                TARNWELL_JOIN(TARNWELL_IS_EMPTY(__VA_ARGS__), TARNWELL_COUNT(__VA_ARGS__)))(entry, member)(__VA_ARGS__)
#define TARNWELL_PICK3_1(entry, member) member
#define TARNWELL_PICK3_2(entry, member) member
#define TARNWELL_PICK3_3(entry, member) entry
#define TARNWELL_PICK3_4(entry, member) member
#define TARNWELL_PICK3_5(entry, member) member
#define TARNWELL_PICK3_6(entry, member) member
#define TARNWELL_PICK1_01(entry, member) entry
#define TARNWELL_PICK1_11(entry, member) member
#define TARNWELL_PICK1_02(entry, member) member
#define TARNWELL_PICK1_03(entry, member) member
#define TARNWELL_PICK1_04(entry, member) member
#define TARNWELL_PICK1_05(entry, member) member
#define TARNWELL_PICK1_06(entry, member) member
#else
#define TARNWELL_CALL3(entry, member, ...) entry(__VA_ARGS__)
#define TARNWELL_CALL1(entry, member, ...) entry(__VA_ARGS__)
#endif

#undef read
#undef write
#undef close
#define read(...) TARNWELL_CALL3(tarnwell__read, read, __VA_ARGS__)
#define write(...) TARNWELL_CALL3(tarnwell__write, write, __VA_ARGS__)
#define close(...) TARNWELL_CALL1(tarnwell__close, close, __VA_ARGS__)
#define _close(...) tarnwell__close(__VA_ARGS__)
#define sleep(...) TARNWELL_CALL1(tarnwell__sleep, sleep, __VA_ARGS__)
#define dup(...) tarnwell_dup(__VA_ARGS__)
#define dup2(...) tarnwell_dup2(__VA_ARGS__)
#define pipe(...) tarnwell_pipe(__VA_ARGS__)
#define lseek(...) tarnwell__lseek(__VA_ARGS__)
#define _lseek(...) tarnwell__lseek(__VA_ARGS__)
#if !defined(__cplusplus)
#define open(...) tarnwell_open(__VA_ARGS__)
#endif
#define unlink(...) tarnwell_unlink(__VA_ARGS__)
#define mkdir(...) tarnwell_mkdir(__VA_ARGS__)
#define rmdir(...) tarnwell_rmdir(__VA_ARGS__)
#define rename(...) tarnwell_rename(__VA_ARGS__)
#define access(...) tarnwell_access(__VA_ARGS__)
#define stat(...) tarnwell_stat(__VA_ARGS__)
#define fstat(...) tarnwell_fstat(__VA_ARGS__)
#define ftruncate(...) tarnwell_ftruncate(__VA_ARGS__)

/* _fcntl and fcntl.  The commands keep the host's numbers, which are the C
   runtime's: */
#undef F_GETFD
#undef F_SETFD
#undef F_GETFL
#undef F_SETFL
#undef F_GETLK
#undef F_SETLK
#undef F_SETLKW
#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define F_GETLK 5
#define F_SETLK 6
#define F_SETLKW 7
/* The lock commands 5, 6 and 7 read a struct tw_flock, whose fields are 16
   and 32 bits wide: the host's struct flock, or anything else, given with
   one of them as a constant does not compile. */
#define TARNWELL_LOCK_REFUSAL "TARNWELL: _fcntl's lock commands F_GETLK, F_SETLK and F_SETLKW take a struct tw_flock *, not the host's struct flock"
#define TARNWELL_IS_LOCK_COMMAND(command) ((command) == 5 || (command) == 6 || (command) == 7)
#if defined(__cplusplus)
/* The command's value when it is a constant, else 0 (no lock command). */
#define TARNWELL_CONSTANT_OR_0(value) (__builtin_constant_p(value) ? (value) : 0)
template <bool IsLockCommand, class Record> struct tarnwell_lock_record_ok {
  static constexpr bool value = !IsLockCommand;
};
template <bool IsLockCommand> struct tarnwell_lock_record_ok<IsLockCommand, struct tw_flock *> {
  static constexpr bool value = true;
};
template <bool IsLockCommand> struct tarnwell_lock_record_ok<IsLockCommand, const struct tw_flock *> {
  static constexpr bool value = true;
};
/* A null record is refused at run time, with EINVAL. */
template <bool IsLockCommand> struct tarnwell_lock_record_ok<IsLockCommand, decltype(nullptr)> {
  static constexpr bool value = true;
};
template <bool IsLockCommand, class Argument>
inline Argument tarnwell_lock_record(Argument argument) {
  static_assert(tarnwell_lock_record_ok<IsLockCommand, Argument>::value, TARNWELL_LOCK_REFUSAL);
  return argument;
}
#define TARNWELL_FCNTL3(entry, handle, command, argument) \
  entry(handle, command, \
        tarnwell_lock_record<TARNWELL_IS_LOCK_COMMAND(TARNWELL_CONSTANT_OR_0(command))>(argument))
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* An integer constant expression that says whether value is one. */
#define TARNWELL_IS_CONSTANT(value) \
  _Generic((1 ? (int *)0 : (void *)((long)(value) * 0l)), int *: 1, default: 0)
#define TARNWELL_CONSTANT_OR_0(value) __builtin_choose_expr(TARNWELL_IS_CONSTANT(value), (value), 0)
#define TARNWELL_LOCK_RECORD_OK(command, argument) \
  (!TARNWELL_IS_LOCK_COMMAND(TARNWELL_CONSTANT_OR_0(command)) || \
   __builtin_types_compatible_p(__typeof__(argument), struct tw_flock *) || \
   __builtin_types_compatible_p(__typeof__(argument), const struct tw_flock *))
#define TARNWELL_FCNTL3(entry, handle, command, argument) \
  entry((handle) + 0 * (int)sizeof(struct { \
          _Static_assert(TARNWELL_LOCK_RECORD_OK(command, argument), TARNWELL_LOCK_REFUSAL); \
          int checked; }), \
        command, argument)
#else
/* C before C11 has neither _Generic nor _Static_assert: no check. */
#define TARNWELL_FCNTL3(entry, handle, command, argument) entry(handle, command, argument)
#endif
#define TARNWELL_FCNTL2(entry, handle, command) entry(handle, command)
#define TARNWELL_FCNTL(entry, ...) \
  TARNWELL_JOIN(TARNWELL_FCNTL, TARNWELL_COUNT(__VA_ARGS__))(entry, __VA_ARGS__)
#define _fcntl(...) TARNWELL_FCNTL(tarnwell__fcntl, __VA_ARGS__)
#define fcntl(...) TARNWELL_FCNTL(tarnwell__fcntl, __VA_ARGS__)

/* Host spellings with no C runtime call behind them, which would wait past
   a signal sent to the thread or take a host-only command. */
#undef usleep
#undef nanosleep
#undef clock_nanosleep
#undef poll
#undef ppoll
#undef epoll_wait
#undef epoll_pwait
#undef readv
#undef writev
#undef preadv
#undef pwritev
#undef pread
#undef pwrite
#undef recvmsg
#undef sendmsg
#undef flock
#undef lockf
#undef dup3
#undef pipe2
#undef F_DUPFD
#undef F_DUPFD_CLOEXEC
#undef F_OFD_GETLK
#undef F_OFD_SETLK
#undef F_OFD_SETLKW
#define usleep(...) TARNWELL_REFUSE("TARNWELL: no usleep: use _sleep2(milliseconds), which a signal ends")
#define nanosleep(...) TARNWELL_REFUSE("TARNWELL: no nanosleep: use _sleep2(milliseconds), which a signal ends")
#define clock_nanosleep(...) TARNWELL_REFUSE("TARNWELL: no clock_nanosleep: use _sleep2(milliseconds), which a signal ends")
#define poll(...) TARNWELL_REFUSE("TARNWELL: no poll: use select, which a signal ends")
#define ppoll(...) TARNWELL_REFUSE("TARNWELL: no ppoll: block signals with pthread_sigmask around select")
#define epoll_wait(...) TARNWELL_REFUSE("TARNWELL: no epoll_wait: use select, which a signal ends")
#define epoll_pwait(...) TARNWELL_REFUSE("TARNWELL: no epoll_pwait: use select, which a signal ends")
#define readv(...) TARNWELL_REFUSE("TARNWELL: no readv: call read (or recv) for each buffer")
#define writev(...) TARNWELL_REFUSE("TARNWELL: no writev: call write (or send) for each buffer")
#define preadv(...) TARNWELL_REFUSE("TARNWELL: no preadv: lseek, then read each buffer")
#define pwritev(...) TARNWELL_REFUSE("TARNWELL: no pwritev: lseek, then write each buffer")
#define pread(...) TARNWELL_REFUSE("TARNWELL: no pread: lseek, then read")
#define pwrite(...) TARNWELL_REFUSE("TARNWELL: no pwrite: lseek, then write")
#define recvmsg(...) TARNWELL_REFUSE("TARNWELL: no recvmsg: use recv or recvfrom")
#define sendmsg(...) TARNWELL_REFUSE("TARNWELL: no sendmsg: use send or sendto")
#define flock(...) TARNWELL_REFUSE("TARNWELL: no flock: lock with _locking or with _fcntl and a struct tw_flock")
#define lockf(...) TARNWELL_REFUSE("TARNWELL: no lockf: lock with _locking(handle, mode, length)")
#define dup3(...) TARNWELL_REFUSE("TARNWELL: no dup3: use dup2, then _fcntl(handle, F_SETFD, 1)")
#define pipe2(...) TARNWELL_REFUSE("TARNWELL: no pipe2: use pipe, then _fcntl on each end")
#define F_DUPFD TARNWELL_REFUSE("TARNWELL: no F_DUPFD: use dup or dup2")
#define F_DUPFD_CLOEXEC TARNWELL_REFUSE("TARNWELL: no F_DUPFD_CLOEXEC: use dup, then _fcntl(handle, F_SETFD, 1)")
#define F_OFD_GETLK TARNWELL_REFUSE("TARNWELL: no F_OFD_GETLK: locks belong to the handle already; use F_GETLK with a struct tw_flock")
#define F_OFD_SETLK TARNWELL_REFUSE("TARNWELL: no F_OFD_SETLK: locks belong to the handle already; use F_SETLK with a struct tw_flock")
#define F_OFD_SETLKW TARNWELL_REFUSE("TARNWELL: no F_OFD_SETLKW: locks belong to the handle already; use F_SETLKW with a struct tw_flock")

/* Socket and resolver wrappers. */
#define socket tarnwell_socket
#define _impsockhandle tarnwell__impsockhandle
#define bind tarnwell_bind
#define listen tarnwell_listen
#define shutdown tarnwell_shutdown
#define getsockname tarnwell_getsockname
#define getpeername tarnwell_getpeername
#define getsockopt tarnwell_getsockopt
#define setsockopt tarnwell_setsockopt
#define gethostname tarnwell_gethostname
#define gethostid tarnwell_gethostid
#define gethostbyname tarnwell_gethostbyname
#define gethostbyaddr tarnwell_gethostbyaddr
#define getnetbyname tarnwell_getnetbyname
#define getnetbyaddr tarnwell_getnetbyaddr
#define getprotobyname tarnwell_getprotobyname
#define getprotobynumber tarnwell_getprotobynumber
#define getservbyname tarnwell_getservbyname
#define getservbyport tarnwell_getservbyport
#define inet_addr tarnwell_inet_addr
#define inet_ntoa tarnwell_inet_ntoa
#define _swapl tarnwell__swapl
#define _swaps tarnwell__swaps
#undef h_errno
#define h_errno tarnwell_h_errno

/* The C runtime's numbers of the socket errors. */
#undef EWOULDBLOCK
#undef EPIPE
#undef EINPROGRESS
#undef EALREADY
#undef ENOTSOCK
#undef EDESTADDRREQ
#undef EMSGSIZE
#undef EPROTOTYPE
#undef ENOPROTOOPT
#undef EPROTONOSUPPORT
#undef ESOCKTNOSUPPORT
#undef EPFNOSUPPORT
#undef EAFNOSUPPORT
#undef EADDRINUSE
#undef EADDRNOTAVAIL
#undef ENETDOWN
#undef ENETUNREACH
#undef ENETRESET
#undef ECONNABORTED
#undef ECONNRESET
#undef ENOBUFS
#undef EISCONN
#undef ENOTCONN
#undef ESHUTDOWN
#undef ECONNREFUSED
#undef EHOSTDOWN
#undef EHOSTUNREACH
#undef EFAULT
#define EWOULDBLOCK EAGAIN
#define EFAULT 14
#define EPIPE 32
#define EINPROGRESS 36
#define EDESTADDRREQ 39
#define EMSGSIZE 40
#define EPROTOTYPE 41
#define ENOPROTOOPT 42
#define EPROTONOSUPPORT 43
#define ESOCKTNOSUPPORT 44
#define EPFNOSUPPORT 46
#define EAFNOSUPPORT 47
#define EADDRINUSE 48
#define EADDRNOTAVAIL 49
#define ENETDOWN 50
#define ENETUNREACH 51
#define ENETRESET 52
#define ECONNABORTED 53
#define ECONNRESET 54
#define ENOBUFS 55
#define EISCONN 56
#define ENOTCONN 57
#define ESHUTDOWN 58
#define ECONNREFUSED 61
#define EHOSTDOWN 64
#define EHOSTUNREACH 65
#define EALREADY 66
#define ENOTSOCK 67

/* The declaration helpers are the header's own; the library's units keep
   them (they are built with TARNWELL_BUILDING_LIBRARY). */
#undef TARNWELL_DECLARE
#undef TARNWELL_API

#endif /* !TARNWELL_BUILDING_LIBRARY */

#endif /* TARNWELL_H */
/* clang-format on */
