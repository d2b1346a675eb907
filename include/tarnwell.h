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
#ifndef TARNWELL_H
#define TARNWELL_H

#if !defined(TARNWELL_BUILDING_LIBRARY)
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
#if defined(__cplusplus)
/* libstdc++'s inline thread code calls pthread_mutex_lock and
   pthread_cond_timedwait by name: parse it now, before the names below take
   those over, so that std::mutex and std::condition_variable keep the
   host's threads. */
#include <condition_variable>
#include <mutex>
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

/* Thread record and registry. */
TARNWELL_DECLARE(tw_pthread_t, pthread_self, (void));
TARNWELL_DECLARE(int, pthread_equal, (tw_pthread_t t1, tw_pthread_t t2));
TARNWELL_DECLARE(void **, _threadstore, (void));

/* Creation, exit, join, detach, cleanup handlers. */
TARNWELL_DECLARE(int, pthread_create,
                 (tw_pthread_t *thread, const tw_pthread_attr_t *attr,
                  void *(*start_routine)(void *), void *arg));
TARNWELL_DECLARE(__attribute__((noreturn)) void, pthread_exit, (void *value));
TARNWELL_DECLARE(int, pthread_join, (tw_pthread_t thread, void **value_ptr));
TARNWELL_DECLARE(int, pthread_detach, (tw_pthread_t *thread));
TARNWELL_DECLARE(void, pthread_cleanup_push, (void (*routine)(void *), void *arg));
TARNWELL_DECLARE(void, pthread_cleanup_pop, (int execute));

/* Thread attributes. */
TARNWELL_DECLARE(int, pthread_attr_init, (tw_pthread_attr_t *attr));
TARNWELL_DECLARE(int, pthread_attr_destroy, (tw_pthread_attr_t *attr));
TARNWELL_DECLARE(int, pthread_attr_getdetachstate, (const tw_pthread_attr_t *attr, int *state));
TARNWELL_DECLARE(int, pthread_attr_setdetachstate, (tw_pthread_attr_t *attr, int state));
TARNWELL_DECLARE(int, pthread_attr_getstackaddr, (const tw_pthread_attr_t *attr, void **addr));
TARNWELL_DECLARE(int, pthread_attr_setstackaddr, (tw_pthread_attr_t *attr, void *addr));
TARNWELL_DECLARE(int, pthread_attr_getstacksize, (const tw_pthread_attr_t *attr, uint32_t *size));
TARNWELL_DECLARE(int, pthread_attr_setstacksize, (tw_pthread_attr_t *attr, uint32_t size));
TARNWELL_DECLARE(int, pthread_attr_setprio, (tw_pthread_attr_t *attr, int prio));
TARNWELL_DECLARE(int, pthread_attr_setcreatesuspend_np, (tw_pthread_attr_t *attr));
TARNWELL_DECLARE(int, pthread_attr_setschedpolicy, (tw_pthread_attr_t *attr, int policy));

/* Priorities and yielding. */
TARNWELL_DECLARE(int, pthread_getprio, (tw_pthread_t thread));
TARNWELL_DECLARE(int, pthread_setprio, (tw_pthread_t thread, int prio));
TARNWELL_DECLARE(void, pthread_yield, (void));

/* Thread-specific data. */
TARNWELL_DECLARE(int, pthread_key_create, (tw_pthread_key_t *key, void (*destructor)(void *)));
TARNWELL_DECLARE(int, pthread_key_delete, (tw_pthread_key_t key));
TARNWELL_DECLARE(void *, pthread_getspecific, (tw_pthread_key_t key));
TARNWELL_DECLARE(int, pthread_setspecific, (tw_pthread_key_t key, const void *value));

/* Mutexes, mutex attributes and the wait hooks.  The ceiling calls read no
   argument beyond the mutex. */
TARNWELL_DECLARE(int, pthread_mutex_init, (tw_pthread_mutex_t *m, const tw_pthread_mutexattr_t *a));
TARNWELL_DECLARE(int, pthread_mutex_destroy, (tw_pthread_mutex_t *m));
TARNWELL_DECLARE(int, pthread_mutex_lock, (tw_pthread_mutex_t *m));
TARNWELL_DECLARE(int, pthread_mutex_trylock, (tw_pthread_mutex_t *m));
TARNWELL_DECLARE(int, pthread_mutex_unlock, (tw_pthread_mutex_t *m));
TARNWELL_DECLARE(int, pthread_mutexattr_init, (tw_pthread_mutexattr_t *a));
TARNWELL_DECLARE(int, pthread_mutexattr_destroy, (tw_pthread_mutexattr_t *a));
TARNWELL_DECLARE(int, pthread_mutexattr_setkind_np, (tw_pthread_mutexattr_t *a, int kind));
TARNWELL_DECLARE(int, pthread_mutexattr_getkind_np, (tw_pthread_mutexattr_t a));
TARNWELL_DECLARE(int, pthread_mutexattr_setprioceiling, (tw_pthread_mutexattr_t *a, int ceiling));
TARNWELL_DECLARE(int, pthread_mutexattr_getprioceiling, (const tw_pthread_mutexattr_t *a, int *ceiling));
TARNWELL_DECLARE(int, pthread_mutex_setprioceiling, (tw_pthread_mutex_t *m, ...));
TARNWELL_DECLARE(int, pthread_mutex_getprioceiling, (tw_pthread_mutex_t *m, ...));
TARNWELL_DECLARE(void, pthread_setfuncs, (tw_semaphore_wait_fn request, tw_semaphore_wait_fn wait));

/* Condition variables.  The deadline is absolute, on the clock of
   gettimeofday. */
TARNWELL_DECLARE(int, pthread_cond_init, (tw_pthread_cond_t *c, const tw_pthread_condattr_t *a));
TARNWELL_DECLARE(int, pthread_cond_destroy, (tw_pthread_cond_t *c));
TARNWELL_DECLARE(int, pthread_cond_signal, (tw_pthread_cond_t *c));
TARNWELL_DECLARE(int, pthread_cond_broadcast, (tw_pthread_cond_t *c));
TARNWELL_DECLARE(int, pthread_cond_wait, (tw_pthread_cond_t *c, tw_pthread_mutex_t *m));
TARNWELL_DECLARE(int, pthread_cond_timedwait,
                 (tw_pthread_cond_t *c, tw_pthread_mutex_t *m, const struct timespec *deadline));
TARNWELL_DECLARE(int, pthread_condattr_init, (tw_pthread_condattr_t *a));
TARNWELL_DECLARE(int, pthread_condattr_destroy, (tw_pthread_condattr_t *a));

/* One-time initialisation. */
TARNWELL_DECLARE(int, pthread_once, (tw_pthread_once_t *once, void (*routine)(void)));

/* Signals. */
TARNWELL_DECLARE(void, pthread_init, (void));
TARNWELL_DECLARE(tw_signal_handler, signal, (int sig, tw_signal_handler handler));
TARNWELL_DECLARE(int, _sigaction,
                 (int sig, const struct signal_action *act, struct signal_action *oact));
TARNWELL_DECLARE(int, pthread_sigmask, (int how, const tw_sigset_t *set, tw_sigset_t *oset));
TARNWELL_DECLARE(int, raise, (int sig));
TARNWELL_DECLARE(int, _sigpending, (tw_sigset_t *set));
TARNWELL_DECLARE(int, _sigsuspend, (const tw_sigset_t *set));
TARNWELL_DECLARE(int, _pause, (void));
TARNWELL_DECLARE(int, pthread_kill, (tw_pthread_t thread, int sig));
TARNWELL_DECLARE(int, _fork, (void));

/* Suspension. */
TARNWELL_DECLARE(int, pthread_suspend_np, (tw_pthread_t thread));
TARNWELL_DECLARE(int, pthread_resume_np, (tw_pthread_t thread));

/* Random numbers. */
TARNWELL_DECLARE(long, random, (void));
TARNWELL_DECLARE(void, srandom, (unsigned seed));

/* The build mark: copies the library's 20-character mark and its NUL (21
   bytes) into buffer and answers buffer. */
TARNWELL_DECLARE(char *, pthread_buildmark, (char *buffer));

/* File record locks.  _locking's modes: 0 shared, 1 exclusive (both wait),
   2 unlock, from the current file position. */
TARNWELL_DECLARE(int, _locking, (int handle, int mode, long length));
TARNWELL_DECLARE(int, _fcntl, (int handle, int command, ...));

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
#define _fcntl tarnwell__fcntl

#endif /* !TARNWELL_BUILDING_LIBRARY */

#endif /* TARNWELL_H */
