// The C runtime operations that the thread library uses, emulated on the
// host.  Signal numbers, signal sets and error numbers are the C runtime's
// own (SIGUSR1 is 16, a set is one 32-bit word with bit n-1 for signal n,
// EINTR is 4); the platform maps them to the host's and back.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include <platform/thread_block.h>

// The platform library is built with hidden visibility; its interface is
// what it exports.
#pragma GCC visibility push(default)

struct timespec;
struct timeval;
struct sockaddr;
struct hostent;
struct netent;
struct protoent;
struct servent;
struct stat;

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
// As begin_thread, for a thread that serves one call of the library's own
// and runs none of the application's code (select's polling thread).  It
// is not named after its id: it keeps its creator's host name, so that
// debuggers and top -H show whose call it serves, and its start spares the
// naming call, which would otherwise come with every such call.
int begin_helper_thread(thread_routine start, unsigned stack_size, void* argument);
// Ends the calling thread (_endthread).
[[noreturn]] void end_thread();

// --- memory, text, errno --------------------------------------------------

void* malloc(std::size_t size);
// A block that starts on a multiple of alignment (a power of two; size a
// multiple of it), freed with free; for records laid out by cache line.
void* aligned_alloc(std::size_t alignment, std::size_t size);
void free(void* block);
void* memset(void* block, int value, std::size_t size);
void* memcpy(void* to, const void* from, std::size_t size);
char* strcpy(char* to, const char* from);
char* strcat(char* to, const char* from);
std::size_t strlen(const char* text);
int sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int snprintf(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int vsnprintf(char* buffer, std::size_t size, const char* format, std::va_list arguments)
    __attribute__((format(printf, 3, 0)));
long strtol(const char* text, char** end, int base);
// Writes to the standard error stream (fprintf(stderr, ...)).
int fprintf_stderr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends the process at once with status (_exit).
[[noreturn]] void exit_process(int status);

// Stores number in the caller's errno (the set-errno entry).
void set_errno(int number);
// The address of the caller's errno (_errno).
int* errno_location();

// Error numbers of the C runtime.  They have names of their own, since the
// host's <cerrno> defines the E-names as macros with other values (the
// host's ENOSYS is 38; the C runtime's 38 is ENAMETOOLONG).
namespace err {
constexpr int perm = 1;
constexpr int noent = 2;
constexpr int srch = 3;
constexpr int intr = 4;
constexpr int noexec = 8;
constexpr int badf = 9;
constexpr int again = 11;
constexpr int nomem = 12;
constexpr int acces = 13;
constexpr int nolck = 15;
constexpr int busy = 16;
constexpr int inval = 22;
constexpr int nfile = 23;
constexpr int mfile = 24;
constexpr int spipe = 29;  // a seek on a pipe or socket
constexpr int deadlk = 26;
constexpr int nosys = 37;
constexpr int nametoolong = 38;
constexpr int opnotsupp = 45;
constexpr int timedout = 60;
// Handle and socket errors.  Where the host has one of the numbers below
// under another name, or a name under another number, these win.
constexpr int io = 5;
constexpr int fault = 14;
constexpr int exist = 17;
constexpr int notdir = 20;
constexpr int isdir = 21;
constexpr int notty = 25;
constexpr int fbig = 27;
constexpr int nospc = 28;
constexpr int rofs = 30;
constexpr int pipe = 32;
constexpr int range = 34;
constexpr int inprogress = 36;
constexpr int destaddrreq = 39;
constexpr int msgsize = 40;
constexpr int prototype = 41;
constexpr int noprotoopt = 42;
constexpr int protonosupport = 43;
constexpr int socktnosupport = 44;
constexpr int pfnosupport = 46;
constexpr int afnosupport = 47;
constexpr int addrinuse = 48;
constexpr int addrnotavail = 49;
constexpr int netdown = 50;
constexpr int netunreach = 51;
constexpr int netreset = 52;
constexpr int connaborted = 53;
constexpr int connreset = 54;
constexpr int nobufs = 55;
constexpr int isconn = 56;
constexpr int notconn = 57;
constexpr int shutdown = 58;
constexpr int connrefused = 61;
constexpr int hostdown = 64;
constexpr int hostunreach = 65;
// 37 and 38 are taken above, so these two sit past the socket range.
constexpr int already = 66;
constexpr int notsock = 67;
}  // namespace err

// --- process, time -------------------------------------------------------

int getpid();
// Sends signal sig (C runtime numbering) to process pid (_kill).  A signal
// sent to the process is delivered on thread 1.
int kill(int pid, int sig);
// The C runtime's own fork: the child runs on with the calling thread only.
int fork();
// The C runtime's own alarm, which belongs to the calling thread: when it
// runs out, SIGALRM is taken on that thread, and another thread's alarm (or
// its alarm(0)) leaves it alone.  0 cancels.  Answers the whole seconds that
// were left of the thread's previous alarm, rounded up, or 0.  A thread's
// alarm ends with the thread.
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

// --- handle sets, select, handle queries, sleeping -----------------------

// A handle set of the C runtime's select: the host C library's fd_set, one
// bit per handle, handles 0 to handle_set_limit - 1.  The library copies
// sets whole and tests single bits, so it needs the layout and nothing more.
constexpr int handle_set_limit = 1024;
constexpr std::size_t handle_set_bytes = handle_set_limit / 8;
struct handle_set {
  std::uint8_t bits[handle_set_bytes];
};
inline bool handle_set_has(const handle_set& set, int handle) {
  return (set.bits[handle / 8] & (1u << (handle % 8))) != 0;
}
inline void handle_set_add(handle_set& set, int handle) {
  set.bits[handle / 8] = static_cast<std::uint8_t>(set.bits[handle / 8] | (1u << (handle % 8)));
}
inline void handle_set_remove(handle_set& set, int handle) {
  set.bits[handle / 8] = static_cast<std::uint8_t>(set.bits[handle / 8] & ~(1u << (handle % 8)));
}

// A time-out of the C runtime's select, in the two fields of the host's
// struct timeval.
struct time_interval {
  std::int64_t seconds;
  std::int64_t microseconds;
};
// Reads the host's struct timeval that an application passes in.
void read_timeval(const struct ::timeval* value, time_interval* interval);

// The C runtime's own select: waits up to *timeout (null: no limit) until a
// handle of the sets is ready, and leaves only the ready handles in them.
// Any set may be null.  Answers the number of ready handles, 0 when the time
// ran out, or -1 with errno.  A handle count outside 0 to handle_set_limit
// is refused with EINVAL before any set is read or written.
int select(int handle_count, handle_set* read_set, handle_set* write_set, handle_set* except_set,
           const time_interval* timeout);

// Requests of _ioctl.
namespace ioctl_request {
constexpr int bytes_waiting = 16;  // *(int*)argument = bytes ready to be read
}  // namespace ioctl_request
// _ioctl: 0, or -1 with errno (EBADF for a closed handle, EINVAL for a
// request it does not know or a handle that cannot answer it).
int ioctl(int handle, int request, void* argument);

// The C runtime's own seconds sleep: sleeps the whole time (no signal ends
// it early) and answers 0.
unsigned sleep(unsigned seconds);

// --- signals ---------------------------------------------------------------

// Signal numbers of the C runtime, named apart from the host's SIG-macros
// for the same reason as the error numbers (int_ is SIGINT, brk SIGBREAK).
namespace sig {
constexpr int count = 29;  // numbers 0 to 28; 1 to 18 and 21 exist
constexpr int hup = 1, int_ = 2, quit = 3, ill = 4, trap = 5, abrt = 6, emt = 7, fpe = 8, kill = 9,
              bus = 10, segv = 11, sys = 12, pipe = 13, alrm = 14, term = 15, usr1 = 16, usr2 = 17,
              chld = 18, brk = 21;
}  // namespace sig

using signal_handler = void (*)(int sig);
// Special handler values of the C runtime's own signal call.
inline const signal_handler sig_dfl = reinterpret_cast<signal_handler>(0);
inline const signal_handler sig_ign = reinterpret_cast<signal_handler>(1);
inline const signal_handler sig_ack = reinterpret_cast<signal_handler>(4);
inline const signal_handler sig_err = reinterpret_cast<signal_handler>(-1);

// The C runtime's own signal call.  While a caught signal's handler runs, and
// after it returns until the thread calls signal(sig, sig_ack), that signal
// is held back for the thread that caught it.  Answers the previous handler,
// or sig_err for a number the C runtime does not have.
signal_handler signal(int sig, signal_handler handler);

// How the signal-mask call changes the mask.
namespace mask {
constexpr int block = 1;
constexpr int unblock = 2;
constexpr int setmask = 3;
}  // namespace mask
// The C runtime's own signal-mask call for the calling thread.  set and old
// may be null.  Signals held back are delivered once unblocked.
int sigprocmask(int how, const std::uint32_t* set, std::uint32_t* old);

// --- files -----------------------------------------------------------------

// Commands of the C runtime's own file-control call.
namespace fcntl_cmd {
constexpr int getfd = 1;  // the handle's flags (close-on-exec is 1)
constexpr int setfd = 2;  // int argument
constexpr int getfl = 3;  // the file's status flags
constexpr int setfl = 4;  // int argument
constexpr int getlk = 5;  // lock_description* argument
constexpr int setlk = 6;  // lock commands: handled above the C runtime
constexpr int setlkw = 7;
}  // namespace fcntl_cmd

// A lock record as applications fill it in.
struct lock_description {
  std::uint16_t type;    // lock_type
  std::uint16_t whence;  // where start counts from: seek_origin
  std::int32_t start;
  std::int32_t length;  // 0 = to the end of the file
};
namespace lock_type {
constexpr std::uint16_t shared = 0;
constexpr std::uint16_t exclusive = 1;
constexpr std::uint16_t unlock = 2;
}  // namespace lock_type

namespace seek_origin {
constexpr int set = 0;
constexpr int current = 1;
constexpr int end = 2;
}  // namespace seek_origin

// The C runtime's own _fcntl for commands 1 to 5; (handle, getfd) and
// (handle, getfl) take no argument.  Status and handle flags are passed as
// the application spells them.  getlk looks for a lock of another handle
// that would refuse the described one: it fills in that lock (whence 0),
// or sets type to lock_type::unlock when there is none.  Any other command
// answers -1 with errno inval; a failure answers -1 with errno set.
int fcntl(int handle, int command, ...);
// The C runtime's _lseek: the new position, or -1 with errno set (badf,
// inval, spipe for a pipe or socket).
long lseek(int handle, long offset, int origin);

// --- signal sets ---------------------------------------------------------

// The C runtime's signal-set calls over its one-word set.  Each answers 0,
// or -1 with errno inval for a null set or a number outside 1 to 28;
// sigismember answers 1 or 0 for a member or not.  The fill set holds every
// number the C runtime has room for, 1 to 28.
int sigemptyset(std::uint32_t* set);
int sigfillset(std::uint32_t* set);
int sigaddset(std::uint32_t* set, int sig);
int sigdelset(std::uint32_t* set, int sig);
int sigismember(const std::uint32_t* set, int sig);

// --- error texts ------------------------------------------------------------

// The C runtime's text for one of its error numbers (strerror).  A number
// that is not the C runtime's can only have come from a host call the
// application made, so it reads the host's text for it.  The text stays
// valid until the calling thread's next strerror.
const char* strerror(int number);
// Writes "prefix: text" and a new line for the caller's errno to the
// standard error stream, or the text alone for a null or empty prefix
// (perror).  errno is left as it was.
void perror(const char* prefix);

// --- handles and sockets ------------------------------------------------------
//
// The C runtime's own low-level handle and socket calls, on host file
// descriptors.  Arguments and results are those of the call of the same
// name; a failure answers -1 with errno set (C runtime numbers).  Each of
// them can be cut short with SO_CANCEL of SO32DLL while it waits: it then
// answers -1 with err::intr, and no data has moved.  A call that had already
// transferred data when the cancel came keeps its result.  A handle that the
// application made non-blocking answers err::again instead of waiting.

long read(int handle, void* buffer, std::size_t length);
long write(int handle, const void* buffer, std::size_t length);
long recv(int socket, void* buffer, std::size_t length, int flags);
long send(int socket, const void* buffer, std::size_t length, int flags);
// receive-from and send-to take one argument: the address of six words,
// the arguments of the call in their order (socket, buffer, length, flags,
// address, address length or its address).
constexpr std::size_t TRANSFER_WORDS = 6;
long recvfrom(const std::uintptr_t* arguments);
long sendto(const std::uintptr_t* arguments);
// The new socket's handle, not yet registered in the handle table.
int accept(int socket, struct sockaddr* address, std::uint32_t* address_length);
int connect(int socket, const struct sockaddr* address, std::uint32_t address_length);

// The handle table (_fd_init): the address of the handle's 32-bit flag word,
// or null for a handle outside the table.  The table has HANDLE_LIMIT
// entries; a flag word keeps what was last stored in it until __close.
constexpr int HANDLE_LIMIT = 1024;
constexpr std::uint32_t HANDLE_FLAG_SOCKET = 0x10000000;
constexpr std::uint32_t HANDLE_ACCESS_READ_WRITE = 2;
std::uint32_t* fd_init(int handle);
// __close and _close: closes the handle and clears its flag word.
int close(int handle);
// dup and dup2: the copy shares the handle's entry (a copy of a socket is a
// socket); dup2 first closes target when it is open.  pipe: two fresh
// handles, whose entries say nothing.  Each answers as the host's call,
// with the C runtime's errno.
int dup(int handle);
int dup2(int handle, int target);
int pipe(int* ends);

// --- files by name ------------------------------------------------------------
//
// The host's file calls, each answering as the host's call of the same name
// but with the C runtime's errno: the application's errno never holds a
// host number after them.  Flags and modes are the host's (<fcntl.h>,
// <sys/stat.h>), and so is struct stat.  A handle that open makes starts
// with a clear entry in the handle table.

int open(const char* path, int flags, unsigned mode);
int unlink(const char* path);
int mkdir(const char* path, unsigned mode);
int rmdir(const char* path);
int rename(const char* from, const char* to);
int access(const char* path, int how);
int stat_file(const char* path, struct ::stat* info);
int stat_handle(int handle, struct ::stat* info);
int ftruncate(int handle, long length);

// --- socket entries with two leading underscores ---------------------------
//
// Each answers what the call of the same name answers, -1 with errno set
// on failure.

int socket(int domain, int type, int protocol);
// Takes a host socket that the application made by other means into the C
// runtime's care: answers the handle, or -1 (err::notsock for a handle that
// is no socket, err::badf for one that is not open).  flags must be 0.
int impsockhandle(int handle, int flags);
int bind(int socket, const struct sockaddr* address, std::uint32_t address_length);
int listen(int socket, int backlog);
int shutdown(int socket, int how);
int getsockname(int socket, struct sockaddr* address, std::uint32_t* address_length);
int getpeername(int socket, struct sockaddr* address, std::uint32_t* address_length);
int getsockopt(int socket, int level, int option, void* value, std::uint32_t* value_length);
int setsockopt(int socket, int level, int option, const void* value, std::uint32_t value_length);
int gethostname(char* buffer, std::size_t length);

// --- resolver entries --------------------------------------------------------
//
// Each takes the call's own arguments and then the address of a result word,
// stores the answer there and returns 0; or returns non-zero with errno set.
// For the host look-ups errno is then the resolver's code (below).  An entry
// answers in storage of the calling thread, valid until its next look-up.

namespace resolver {
constexpr int host_not_found = 1;
constexpr int try_again = 2;
constexpr int no_recovery = 3;
constexpr int no_data = 4;
}  // namespace resolver

int gethostbyname(const char* name, struct hostent** result);
int gethostbyaddr(const void* address, int length, int type, struct hostent** result);
int gethostid(long* result);
int getnetbyname(const char* name, struct netent** result);
int getnetbyaddr(unsigned long network, struct netent** result);
int getprotobyname(const char* name, struct protoent** result);
int getprotobynumber(int number, struct protoent** result);
int getservbyname(const char* name, const char* protocol, struct servent** result);
int getservbyport(int port, const char* protocol, struct servent** result);

}  // namespace crt

#pragma GCC visibility pop
