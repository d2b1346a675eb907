// DosSetFileLocks over the host's open-file-description record locks.
// OS/2 locks belong to the handle, and so do those: two handles of one file
// conflict even inside one process, and closing one handle drops only its
// own locks.  The host's process-wide record locks would do neither.
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include <platform/inspect.h>
#include <platform/os2.h>

#include "host/errno_kept.h"
#include "host/faults_internal.h"
#include "host/thread_control.h"
#include "os2/file_lock_wait.h"

namespace platform {
namespace {

using os2::APIRET;
using os2::FILELOCK;

std::atomic<unsigned long> lock_calls{0};

bool range_valid(const FILELOCK* range) {
  return range == nullptr || (range->lOffset >= 0 && range->lRange >= 0);
}

bool range_wanted(const FILELOCK* range) { return range != nullptr && range->lRange != 0; }

struct flock host_range(const FILELOCK& range, short type) {
  struct flock request {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = range.lOffset;
  request.l_len = range.lRange;
  request.l_pid = 0;  // required by the open-file-description commands
  return request;
}

APIRET result_of_host(int host_error) {
  switch (host_error) {
    case EAGAIN:
    case EACCES:
    case ETIMEDOUT:
    case EDEADLK:
      return os2::ERROR_LOCK_VIOLATION;
    case EINTR:
      return os2::ERROR_INTERRUPT;
    // The handle is open, but not for the access that the lock needs (an
    // exclusive lock on a handle opened for reading): the host's answer.
    case EBADF:
      return os2::ERROR_INVALID_HANDLE;
    case ENOLCK:
      return os2::ERROR_SHARING_BUFFER_EXCEEDED;
    default:
      return os2::ERROR_INVALID_PARAMETER;
  }
}

// The host would unlock another handle's range as a no-op; OS/2 refuses to
// unlock what someone else holds.  A range this handle holds can meet other
// handles' shared locks only, so it is another's exclusive lock that refuses.
APIRET unlock_range(int fd, const FILELOCK& range) {
  struct flock probe = host_range(range, F_RDLCK);
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return result_of_host(errno);
  if (probe.l_type != F_UNLCK) return os2::ERROR_LOCK_VIOLATION;
  struct flock request = host_range(range, F_UNLCK);
  return fcntl(fd, F_OFD_SETLK, &request) == 0 ? os2::NO_ERROR : result_of_host(errno);
}

APIRET lock_range(int fd, const FILELOCK& range, bool shared, os2::ULONG timeout_ms) {
  struct flock request = host_range(range, shared ? F_RDLCK : F_WRLCK);
  int result = 0;
  if (timeout_ms == os2::SEM_IMMEDIATE_RETURN) {
    result = fcntl(fd, F_OFD_SETLK, &request);
  } else {
    // Blocked in the host, the thread counts as stopped: suspensions and
    // critical sections need not interrupt it.
    blocking_wait blocked(current_thread());
    const bool plain_wait =
        timeout_ms == os2::SEM_INDEFINITE_WAIT && !host_lock_wait_stalls_process();
    result = plain_wait ? fcntl(fd, F_OFD_SETLKW, &request)
                        : wait_for_host_lock(fd, &request, timeout_ms);
  }
  return result == 0 ? os2::NO_ERROR : result_of_host(errno);
}

bool handle_in_range(os2::HFILE file) { return file <= static_cast<os2::HFILE>(INT_MAX); }

bool handle_open(os2::HFILE file) { return fcntl(static_cast<int>(file), F_GETFL) != -1; }

// A closed handle is learnt from the host's answer to the lock call itself
// (EBADF), so the usual call asks the host nothing first.  Only a call that
// would answer before making any lock call (nothing to do, an atomic
// request, a refusal a test asked for) must look at the handle on its own,
// to answer ERROR_INVALID_HANDLE first as every other call does.
bool answers_before_host_call(const FILELOCK* unlock, const FILELOCK* lock, os2::ULONG flags) {
  return (!range_wanted(unlock) && !range_wanted(lock)) || (flags & os2::LOCK_ATOMIC) != 0 ||
         faults::fault_armed(faults::fault::file_lock_table_full) ||
         faults::fault_armed(faults::fault::shared_locks_unsupported);
}

}  // namespace
}  // namespace platform

namespace platform::inspect {

unsigned long file_lock_calls() { return lock_calls.load(std::memory_order_relaxed); }

}  // namespace platform::inspect

namespace os2 {

using namespace platform;

APIRET DosSetFileLocks(HFILE file, const FILELOCK* unlock, const FILELOCK* lock, ULONG timeout_ms,
                       ULONG flags) {
  const errno_kept application_errno;
  lock_calls.fetch_add(1, std::memory_order_relaxed);
  if ((flags & ~(LOCK_SHARED | LOCK_ATOMIC)) != 0 || !range_valid(unlock) || !range_valid(lock)) {
    return ERROR_INVALID_PARAMETER;
  }
  if (!handle_in_range(file)) return ERROR_INVALID_HANDLE;
  if (answers_before_host_call(unlock, lock, flags) && !handle_open(file)) {
    return ERROR_INVALID_HANDLE;
  }
  if ((flags & LOCK_ATOMIC) != 0) return ERROR_ATOMIC_LOCK_NOT_SUPPORTED;
  // Refusals that a test asks for come before any range changes.
  if (faults::consume_fault(faults::fault::file_lock_table_full)) {
    return ERROR_SHARING_BUFFER_EXCEEDED;
  }
  const bool shared = (flags & LOCK_SHARED) != 0;
  if (range_wanted(lock) && shared &&
      faults::consume_fault(faults::fault::shared_locks_unsupported)) {
    return ERROR_READ_LOCKS_NOT_SUPPORTED;
  }
  const int fd = static_cast<int>(file);
  if (range_wanted(unlock)) {
    const APIRET unlocked = unlock_range(fd, *unlock);
    if (unlocked != NO_ERROR) return unlocked;
  }
  return range_wanted(lock) ? lock_range(fd, *lock, shared, timeout_ms) : NO_ERROR;
}

}  // namespace os2
