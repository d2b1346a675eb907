// The OS/2 control-program operations that the thread library uses, emulated
// on the host.  Argument order and result codes are those of the OS/2 calls;
// nothing of the host shows through.  Every call validates its handles and
// answers an error code for a bad one: none of them crashes on bad input.
#pragma once

#include <cstddef>
#include <cstdint>

#include <platform/thread_block.h>

// The platform library is built with hidden visibility; its interface is
// what it exports.
#pragma GCC visibility push(default)

namespace os2 {

using ULONG = std::uint32_t;
using LONG = std::int32_t;
using APIRET = std::uint32_t;
using HEV = std::uint32_t;      // event semaphore handle; 0 is never valid
using HMTX = std::uint32_t;     // mutex semaphore handle; 0 is never valid
using HMODULE = std::uint32_t;  // module handle; 0 is never valid
using TID = std::uint32_t;      // thread id; 1 is the process's initial thread
using PFN = void (*)();

// The process's initial thread: the system numbers it 1, every later thread
// above it.
constexpr TID INITIAL_THREAD_ID = 1;

// Result codes.
constexpr APIRET NO_ERROR = 0;
constexpr APIRET ERROR_INVALID_FUNCTION = 1;
constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
constexpr APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr APIRET ERROR_ACCESS_DENIED = 5;
constexpr APIRET ERROR_INVALID_HANDLE = 6;
constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr APIRET ERROR_BAD_FORMAT = 11;
constexpr APIRET ERROR_INVALID_PARAMETER = 87;
constexpr APIRET ERROR_NOT_FROZEN = 90;  // DosResumeThread of a thread not suspended
constexpr APIRET ERROR_INTERRUPT = 95;
constexpr APIRET ERROR_TOO_MANY_SEMAPHORES = 100;
constexpr APIRET ERROR_INVALID_NAME = 123;
constexpr APIRET ERROR_MOD_NOT_FOUND = 126;
constexpr APIRET ERROR_PROC_NOT_FOUND = 127;
constexpr APIRET ERROR_INVALID_ORDINAL = 182;
constexpr APIRET ERROR_INVALID_MODULETYPE = 190;
constexpr APIRET ERROR_NOT_OWNER = 288;
constexpr APIRET ERROR_THREAD_NOT_TERMINATED = 294;  // DosWaitThread, DCWW_NOWAIT
constexpr APIRET ERROR_ALREADY_RESET = 300;          // an exit without its enter
constexpr APIRET ERROR_SEM_BUSY = 301;
constexpr APIRET ERROR_INVALID_PCLASS = 307;
constexpr APIRET ERROR_INVALID_SCOPE = 308;
constexpr APIRET ERROR_INVALID_THREADID = 309;
constexpr APIRET ERROR_TIMEOUT = 640;

// Semaphores.
constexpr ULONG SEM_IMMEDIATE_RETURN = 0;
constexpr ULONG SEM_INDEFINITE_WAIT = 0xFFFFFFFFu;
constexpr ULONG DCE_POSTONE = 0x800;  // event attribute: one waiter per post

// Creates an unnamed event semaphore (name must be null) in the reset state
// (initially_posted 0) or posted state.  attributes: 0, or DCE_POSTONE.
// An attribute-0 semaphore, once posted, releases every waiter, present and
// future, until it is closed.  A post-one semaphore releases exactly one
// waiter per post; a post with nobody waiting is stored (at most one).
APIRET DosCreateEventSem(const char* name, HEV* event, ULONG attributes, ULONG initially_posted);
APIRET DosPostEventSem(HEV event);
// 0 = posted, ERROR_TIMEOUT = not within timeout_ms (0 = do not wait,
// SEM_INDEFINITE_WAIT = no limit).  Blocks in the kernel; never spins.
APIRET DosWaitEventSem(HEV event, ULONG timeout_ms);
// ERROR_SEM_BUSY while some thread waits on it.
APIRET DosCloseEventSem(HEV event);

// Creates an unnamed mutex semaphore, unowned or owned by the caller.
APIRET DosCreateMutexSem(const char* name, HMTX* mutex, ULONG attributes, ULONG initially_owned);
// 0 = obtained, ERROR_TIMEOUT = not within the time.  The semaphore does not
// nest: a time-out-0 request by the holder itself answers ERROR_TIMEOUT.
APIRET DosRequestMutexSem(HMTX mutex, ULONG timeout_ms);
// ERROR_NOT_OWNER when the caller does not hold it.
APIRET DosReleaseMutexSem(HMTX mutex);
// ERROR_SEM_BUSY while some thread holds it.
APIRET DosCloseMutexSem(HMTX mutex);

// Stops every other thread of the process until the matching exit; nests.
APIRET DosEnterCritSec();
APIRET DosExitCritSec();

// Holds asynchronous signals and thread kills aimed at the caller until the
// outermost exit.  The nesting count is written to *count (count may be
// null).  An exit without its enter answers ERROR_ALREADY_RESET.  Both are
// safe in a signal handler.
//
// Inline over the thread's block, because the thread library guards its
// hottest calls with them: entering is one add, leaving one subtract and a
// test; only an outermost exit that finds held-off work leaves the line.
inline APIRET DosEnterMustComplete(ULONG* count) {
  platform::enter_must_complete(count);
  return NO_ERROR;
}

inline APIRET DosExitMustComplete(ULONG* count) {
  const ULONG depth = platform::load_field(platform::this_thread.must_complete);
  if (depth == 0) [[unlikely]]
    return ERROR_ALREADY_RESET;
  platform::leave_must_complete(depth - 1, count);
  return NO_ERROR;
}

// Threads.  Suspend works on any registered thread, the caller included, and
// nests; resume undoes one suspension.  A killed thread never runs
// application code again; kill answers 0 once it is ended (or held off
// until the target leaves its must-complete section).
APIRET DosSuspendThread(TID tid);
APIRET DosResumeThread(TID tid);
APIRET DosKillThread(TID tid);

constexpr ULONG DCWW_WAIT = 0;
constexpr ULONG DCWW_NOWAIT = 1;
// Returns when thread *tid has ended (at once if it has already ended).
APIRET DosWaitThread(TID* tid, ULONG option);

// Gives up the processor for at least ms milliseconds (1 = a short yield).
APIRET DosSleep(ULONG ms);

// The system part of the thread information block.
struct thread_info_system {
  TID thread_id;
  // Priority class in bits 8 to 15, level in bits 0 to 4.
  ULONG priority;
};
struct thread_info_block {
  void* stack_base;
  void* stack_limit;
  thread_info_system* system;
};
struct process_info_block {
  ULONG process_id;
  ULONG parent_id;
};
// Either pointer may be null when that block is not wanted.
APIRET DosGetInfoBlocks(thread_info_block** thread_block, process_info_block** process_block);

constexpr ULONG PRTYS_PROCESS = 0;
constexpr ULONG PRTYS_PROCESSTREE = 1;
constexpr ULONG PRTYS_THREAD = 2;
constexpr ULONG PRTYC_NOCHANGE = 0;
constexpr ULONG PRTYC_IDLETIME = 1;
constexpr ULONG PRTYC_REGULAR = 2;
constexpr ULONG PRTYC_TIMECRITICAL = 3;
constexpr ULONG PRTYC_FOREGROUNDSERVER = 4;  // the fixed-high class
constexpr LONG PRTYD_MAXIMUM = 31;
// Scope PRTYS_THREAD with id 0 (the caller) or a thread id.  The class and
// level are kept as the priority word that DosGetInfoBlocks reports.
APIRET DosSetPriority(ULONG scope, ULONG priority_class, LONG level_change, ULONG id);

constexpr ULONG EXIT_THREAD = 0;
constexpr ULONG EXIT_PROCESS = 1;
[[noreturn]] void DosExit(ULONG action, ULONG result);

// Processor exceptions.
constexpr ULONG XCPT_CONTINUE_SEARCH = 0;
constexpr ULONG XCPT_CONTINUE_EXECUTION = 0xFFFFFFFFu;
constexpr ULONG EH_UNWINDING = 0x2;
constexpr ULONG EH_EXIT_UNWIND = 0x4;
constexpr ULONG XCPT_ACCESS_VIOLATION = 0xC0000005u;
constexpr ULONG XCPT_INTEGER_DIVIDE_BY_ZERO = 0xC000009Bu;
constexpr ULONG XCPT_ILLEGAL_INSTRUCTION = 0xC000001Cu;
constexpr ULONG XCPT_PRIVILEGED_INSTRUCTION = 0xC000009Du;
constexpr ULONG XCPT_FLOAT_INVALID_OPERATION = 0xC0000090u;
constexpr ULONG XCPT_INTEGER_OVERFLOW = 0xC0000095u;
constexpr ULONG XCPT_FLOAT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr ULONG XCPT_FLOAT_OVERFLOW = 0xC0000091u;
constexpr ULONG XCPT_FLOAT_UNDERFLOW = 0xC0000093u;
constexpr ULONG XCPT_FLOAT_INEXACT_RESULT = 0xC000008Fu;
constexpr ULONG XCPT_ARRAY_BOUNDS_EXCEEDED = 0xC000008Cu;
// An access violation's report carries two parameters: ExceptionInfo[0] is
// the kind of access (0 when the processor does not tell), [1] the address.
constexpr ULONG XCPT_UNKNOWN_ACCESS = 0x0;
constexpr ULONG XCPT_READ_ACCESS = 0x1;
constexpr ULONG XCPT_WRITE_ACCESS = 0x2;
constexpr ULONG XCPT_EXECUTE_ACCESS = 0x4;

struct exception_report {
  ULONG ExceptionNum;
  ULONG fHandlerFlags;
  exception_report* nested;
  void* ExceptionAddress;
  ULONG cParameters;
  std::uintptr_t ExceptionInfo[4];
};

// The registers of the interrupted thread.  A handler that answers
// XCPT_CONTINUE_EXECUTION resumes the thread with these values; storing a
// function address in ctx_RegEip makes the thread go on in that function, on
// its own stack at the depth of the fault.
struct context_record {
  std::uintptr_t ctx_RegEip;  // instruction pointer
  std::uintptr_t ctx_RegEsp;  // stack pointer
  std::uintptr_t ctx_RegEbp;  // frame pointer
};

struct exception_registration;
using exception_handler = ULONG (*)(exception_report* report, exception_registration* registration,
                                    context_record* context, void* dispatcher_context);
// Lives in the registering thread's own frame; prev is filled in here.
struct exception_registration {
  exception_registration* prev;
  exception_handler handler;
};
APIRET DosSetExceptionHandler(exception_registration* registration);
APIRET DosUnsetExceptionHandler(exception_registration* registration);

// Modules.  An OS/2 module name without path or extension, such as
// "SO32DLL", is looked for as a host shared library "libSO32DLL.so", spelled
// as given and then in lower case ("libso32dll.so"), first beside the
// program and then on the loader's usual path; a name with a path or an
// extension goes to the host loader as it is.
APIRET DosLoadModule(char* failure_name, ULONG failure_name_length, const char* module_name,
                     HMODULE* module);
// ordinal 0 = look the procedure up by name.
APIRET DosQueryProcAddr(HMODULE module, ULONG ordinal, const char* name, PFN* address);
APIRET DosQueryModuleName(HMODULE module, ULONG buffer_length, char* buffer);
APIRET DosFreeModule(HMODULE module);

// --- file record locks ---------------------------------------------------

using HFILE = ULONG;  // a C runtime file handle

// Result codes of file locks and of module loading.
constexpr APIRET ERROR_NOT_DOS_DISK = 26;
constexpr APIRET ERROR_SHARING_VIOLATION = 32;
constexpr APIRET ERROR_LOCK_VIOLATION = 33;
constexpr APIRET ERROR_SHARING_BUFFER_EXCEEDED = 36;
constexpr APIRET ERROR_DRIVE_LOCKED = 108;
constexpr APIRET ERROR_ATOMIC_LOCK_NOT_SUPPORTED = 174;
constexpr APIRET ERROR_READ_LOCKS_NOT_SUPPORTED = 175;

// A byte range: the offset of the first byte and the number of bytes.  A
// range of length 0 is not wanted.
struct FILELOCK {
  LONG lOffset;
  LONG lRange;
};

constexpr ULONG LOCK_SHARED = 0x1;  // flags: a shared lock, else exclusive
constexpr ULONG LOCK_ATOMIC = 0x2;  // flags: unlock and lock as one step

// Unlocks one range of the handle, then locks another (either may be null
// or of length 0).  Locks belong to the handle: two handles of one file
// conflict even inside one process, and closing one handle leaves the locks
// of every other handle alone.  A lock that conflicts waits up to
// timeout_ms (0 = do not wait, SEM_INDEFINITE_WAIT = no limit) without
// polling, and leaves no timer or signal behind.  An unlock that meets
// another handle's exclusive lock is refused too.  errno is left alone.
//   0                                the ranges are unlocked and locked
//   ERROR_LOCK_VIOLATION             the range stayed locked by another handle
//   ERROR_INVALID_HANDLE             no such open handle, or one not open for
//                                    the access the lock needs
//   ERROR_INVALID_PARAMETER          a negative offset or length, unknown flags
//   ERROR_INTERRUPT                  a signal interrupted the wait
//   ERROR_SHARING_BUFFER_EXCEEDED    the host has no room for more locks
//   ERROR_ATOMIC_LOCK_NOT_SUPPORTED  LOCK_ATOMIC was asked for
//   ERROR_READ_LOCKS_NOT_SUPPORTED   a shared lock where there are none
APIRET DosSetFileLocks(HFILE file, const FILELOCK* unlock, const FILELOCK* lock, ULONG timeout_ms,
                       ULONG flags);

}  // namespace os2

#pragma GCC visibility pop
