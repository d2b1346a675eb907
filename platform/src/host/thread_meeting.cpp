// Meeting threads: the record a thread gets on the platform's first contact
// with it, or takes over when the platform started it, and the host's word
// that it has ended.  Apart from the directory (thread_table.cpp) because a
// thread met while a critical section or a suspension is under way must
// stop at once, and one that ends must be marked ended: both are the
// business of thread_control.
#include <platform/faults.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/busy_section.h"
#include "host/thread_control.h"
#include "host/thread_table.h"

namespace platform {
namespace {

// Its destructor tells the platform that a thread has ended: host threads
// run key destructors after all of the thread's own code, C++ thread_local
// destructors included.
pthread_key_t end_of_thread_key;

// Only for threads the platform meets on their own (a host thread that was
// not started through it): they have no caller to report to.
[[noreturn]] void out_of_threads() {
  static const char message[] = "thread table full: no more thread ids\n";
  (void)!write(STDERR_FILENO, message, sizeof message - 1);
  _exit(EXIT_FAILURE);
}

bool is_initial_thread() { return syscall(SYS_gettid) == getpid(); }

void end_of_thread(void* value) { mark_ended(static_cast<platform_thread*>(value)); }

// Binds a record to the calling thread: host handle, stack bounds, end
// detection.
static_assert(sizeof(pthread_t) == sizeof(std::uintptr_t));

// The host's name of a thread, as debuggers, top -H and /proc show it:
// tw-<id>, so that a host thread can be told by its TARNWELL id.  Thread 1
// keeps the program's name (renaming it would rename the process for ps
// and pkill), and so does a thread that the application named itself.  A
// helper thread keeps the name it was born with, its creator's.
enum class naming { always, unless_named, never };

void name_after_id(const platform_thread* record, naming how) {
  if (how == naming::never || record->tid == os2::INITIAL_THREAD_ID) return;
  const int saved_errno = errno;
  constexpr std::size_t name_capacity = 16;  // the host's limit, with the NUL
  if (how == naming::unless_named) {
    char current[name_capacity];
    char inherited[name_capacity];
    std::snprintf(inherited, sizeof inherited, "%s", program_invocation_short_name);
    if (pthread_getname_np(pthread_self(), current, sizeof current) != 0 ||
        std::strcmp(current, inherited) != 0) {
      errno = saved_errno;
      return;
    }
  }
  char name[name_capacity];
  std::snprintf(name, sizeof name, "tw-%u", static_cast<unsigned>(record->tid));
  pthread_setname_np(pthread_self(), name);
  errno = saved_errno;
}

// The kernel's id of the calling thread.  The host's thread CPU clock id
// carries it (the kernel's encoding: the id's complement shifted over the
// three clock-kind bits), and the host makes that id without a system
// call; should the clock id ever not look like one, the kernel is asked.
constexpr clockid_t clock_kind_bits = 7;
constexpr clockid_t per_thread_scheduler_clock = 6;
constexpr int clock_kind_width = 3;

std::int32_t host_lwp_of_caller() {
  clockid_t clock = 0;
  if (pthread_getcpuclockid(pthread_self(), &clock) == 0 &&
      (clock & clock_kind_bits) == per_thread_scheduler_clock) {
    return static_cast<std::int32_t>(~(clock >> clock_kind_width));
  }
  return static_cast<std::int32_t>(syscall(SYS_gettid));
}

// Stack bounds are learnt only when the thread's info block is asked for
// (learn_stack_bounds): the host's answer costs a system call that no
// other part of a thread's start needs.
void bind_to_caller(platform_thread* record, naming how) {
  record->host_thread = pthread_self();
  record->host_lwp.store(host_lwp_of_caller(), std::memory_order_relaxed);
  current_record = record;
  this_thread.tid = record->tid;
  pthread_setspecific(end_of_thread_key, record);
  name_after_id(record, how);
}

}  // namespace

platform_thread* meet_caller() {
  const os2::TID tid = is_initial_thread() ? os2::INITIAL_THREAD_ID : take_thread_id();
  platform_thread* record = tid == 0 ? nullptr : new_thread_record(tid, run_state::running);
  if (record == nullptr) out_of_threads();
  // Busy from the moment its handlers can find the record until it is on
  // the list, so that they never stop it holding the list's lock.
  record->busy.store(1, std::memory_order_relaxed);
  bind_to_caller(record, naming::unless_named);
  if (!publish_thread_record(record)) out_of_threads();
  record->busy.store(0, std::memory_order_relaxed);
  // Listed before this test, so a critical section that began meanwhile
  // either saw the record or is seen here.
  if (control_pending(record)) control_point(record);
  return record;
}

std::uint32_t meet_calling_thread() { return current_thread()->tid; }

namespace {

__attribute__((constructor)) void start_thread_table() {
  pthread_key_create(&end_of_thread_key, end_of_thread);
  install_control_handler();
  if (is_initial_thread()) current_thread();
}

}  // namespace

// On the new thread, first thing: takes over the record reserved for it.
void adopt_reserved_record(platform_thread* record, host_name name) {
  bind_to_caller(record, name == host_name::after_id ? naming::always : naming::never);
}

}  // namespace platform

namespace platform::faults {

void shrink_thread_table() {
  busy_section busy;
  shrink_directory_to_ids_given();
}

}  // namespace platform::faults
