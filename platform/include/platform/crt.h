// The C runtime operations that the thread library uses, emulated on the
// host.  Signal numbers, signal sets and error numbers are the C runtime's
// own (SIGUSR1 is 16, a set is one 32-bit word with bit n-1 for signal n,
// EINTR is 4); the platform maps them to the host's and back.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include <platform/thread_block.h>

// The error numbers below share their names with the host's <cerrno>
// macros, which <atomic> (its C++20 waits) brings into every unit of the
// library, where no host header is wanted.  There, parse <atomic>, and with
// it what it uses of <cerrno>, first; then drop those macros, so that crt's
// names mean crt's numbers.  The platform's own units keep the host's.
#if defined(TARNWELL_BUILDING_LIBRARY)
#include <atomic>
#undef EPERM
#undef ENOENT
#undef ESRCH
#undef EINTR
#undef ENOEXEC
#undef EBADF
#undef EAGAIN
#undef ENOMEM
#undef EACCES
#undef EBUSY
#undef EINVAL
#undef ENFILE
#undef EMFILE
#undef EDEADLK
#undef ENOSYS
#undef ENAMETOOLONG
#undef EOPNOTSUPP
#undef ETIMEDOUT
#endif

// The platform library is built with hidden visibility; its interface is
// what it exports.
#pragma GCC visibility push(default)

struct timespec;

namespace crt {

// --- threads -------------------------------------------------------------

// The calling thread's pointer slot, thread_pointer_slot(), is defined
// with the thread's block in thread_block.h.
// The calling thread's own 32-bit word (another thread may store into it
// through the address, so it lives in the platform's never-freed record).
std::uint32_t* thread_word();
// The caller's thread id (_gettid): 1 for the process's initial thread.  The
// platform numbers every thread it meets, in order, and never reuses an id.
inline int gettid() {
  const std::uint32_t tid = platform::this_thread.tid;
  return static_cast<int>(tid != 0 ? tid : platform::meet_calling_thread());
}
// The address of the caller's thread id (__threadid).
std::uint32_t* threadid();

using thread_routine = void (*)(void* argument);
// Starts a thread (_beginthread).  stack must be null.  Answers the new
// thread's id, or -1 with errno set when it cannot be started.
int begin_thread(thread_routine start, void* stack, unsigned stack_size, void* argument);
// Ends the calling thread (_endthread).
[[noreturn]] void end_thread();

// --- memory, text, errno --------------------------------------------------

void* malloc(std::size_t size);
void free(void* block);
void* memset(void* block, int value, std::size_t size);
void* memcpy(void* to, const void* from, std::size_t size);
char* strcpy(char* to, const char* from);
char* strcat(char* to, const char* from);
std::size_t strlen(const char* text);
int sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int snprintf(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
long strtol(const char* text, char** end, int base);
// Writes to the standard error stream (fprintf(stderr, ...)).
int fprintf_stderr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends the process at once with status (_exit).
[[noreturn]] void exit_process(int status);

// Stores number in the caller's errno (the set-errno entry).
void set_errno(int number);
// The address of the caller's errno (_errno).
int* errno_location();

// Error numbers of the C runtime.
constexpr int EPERM = 1;
constexpr int ENOENT = 2;
constexpr int ESRCH = 3;
constexpr int EINTR = 4;
constexpr int ENOEXEC = 8;
constexpr int EBADF = 9;
constexpr int EAGAIN = 11;
constexpr int ENOMEM = 12;
constexpr int EACCES = 13;
constexpr int EBUSY = 16;
constexpr int EINVAL = 22;
constexpr int ENFILE = 23;
constexpr int EMFILE = 24;
constexpr int EDEADLK = 26;
constexpr int ENOSYS = 37;
constexpr int ENAMETOOLONG = 38;
constexpr int EOPNOTSUPP = 45;
constexpr int ETIMEDOUT = 60;

// --- process, time -------------------------------------------------------

int getpid();
// Sends signal sig (C runtime numbering) to process pid (_kill).  A signal
// sent to the process is delivered on thread 1.
int kill(int pid, int sig);
// The C runtime's own fork: the child runs on with the calling thread only.
int fork();
// The C runtime's own process alarm; 0 cancels.  Answers the seconds that
// were left of the previous alarm.
unsigned alarm(unsigned seconds);
// The C runtime's initialisation (_CRT_init), for the module's init
// routine: 0 when it succeeded, CRT_INIT_FAILED when it did not.
constexpr int CRT_INIT_FAILED = -1;
int crt_init();
std::int64_t time();
// Seconds and microseconds since the epoch.
void gettimeofday(std::int64_t* seconds, std::int32_t* microseconds);
// The two fields of the host's struct timespec (a deadline that an
// application passes in), for code that cannot see the host's headers.
void read_timespec(const struct ::timespec* value, std::int64_t* seconds,
                   std::int64_t* nanoseconds);

// --- signals ---------------------------------------------------------------

constexpr int SIGNAL_COUNT = 29;  // numbers 0 to 28; 1 to 18 and 21 exist
constexpr int SIGHUP = 1, SIGINT = 2, SIGQUIT = 3, SIGILL = 4, SIGTRAP = 5, SIGABRT = 6,
              SIGEMT = 7, SIGFPE = 8, SIGKILL = 9, SIGBUS = 10, SIGSEGV = 11, SIGSYS = 12,
              SIGPIPE = 13, SIGALRM = 14, SIGTERM = 15, SIGUSR1 = 16, SIGUSR2 = 17,
              SIGCHLD = 18, SIGBREAK = 21;

using signal_handler = void (*)(int sig);
// Special handler values of the C runtime's own signal call.
inline const signal_handler SIG_DFL = reinterpret_cast<signal_handler>(0);
inline const signal_handler SIG_IGN = reinterpret_cast<signal_handler>(1);
inline const signal_handler SIG_ACK = reinterpret_cast<signal_handler>(4);
inline const signal_handler SIG_ERR = reinterpret_cast<signal_handler>(-1);

// The C runtime's own signal call.  While a caught signal's handler runs, and
// after it returns until the thread calls signal(sig, SIG_ACK), that signal
// is held back for the thread that caught it.  Answers the previous handler,
// or SIG_ERR for a number the C runtime does not have.
signal_handler signal(int sig, signal_handler handler);

constexpr int SIG_BLOCK = 1;
constexpr int SIG_UNBLOCK = 2;
constexpr int SIG_SETMASK = 3;
// The C runtime's own signal-mask call for the calling thread.  set and old
// may be null.  Signals held back are delivered once unblocked.
int sigprocmask(int how, const std::uint32_t* set, std::uint32_t* old);

}  // namespace crt

#pragma GCC visibility pop
