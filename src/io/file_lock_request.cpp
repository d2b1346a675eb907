// Carrying out a lock request.  A request that has to wait does not wait in
// one long system call: it waits in slices of a second and gives up once a
// signal has been made pending for the thread, so that a thread blocked on a
// file lock can be interrupted.
#include <platform/crt.h>

#include "io/file_locks.h"

namespace tarnwell {
namespace {

constexpr os2::ULONG WAIT_SLICE_MS = 1000;

os2::APIRET attempt(os2::HFILE handle, const lock_request& request, os2::ULONG timeout_ms) {
  return os2::DosSetFileLocks(handle, &request.unlock, &request.lock, timeout_ms, request.flags);
}

// The first attempt is made before the state changes, so the thread shows a
// lock wait only while it really waits.  The state tells the type the caller
// asked for, even when a file system without shared locks made the request
// exclusive.  delivery_pending is only read here: the mark stays for the
// next safe point elsewhere to deliver, and until then every waiting
// request ends after its first attempt.
os2::APIRET wait_in_slices(thread_record* record, os2::HFILE handle, const lock_request& request,
                           bool asked_shared, os2::APIRET result) {
  record->state.store(asked_shared ? THREAD_READ_LOCK_WAIT : THREAD_WRITE_LOCK_WAIT,
                      std::memory_order_seq_cst);
  while (result == os2::ERROR_LOCK_VIOLATION &&
         record->delivery_pending.load(std::memory_order_seq_cst) == 0) {
    result = attempt(handle, request, WAIT_SLICE_MS);
  }
  record->state.store(THREAD_RUNNING, std::memory_order_seq_cst);
  return result;
}

// The errno of a refusal; 0 leaves errno as it was.
int error_of(os2::APIRET result, bool waited) {
  switch (result) {
    case os2::ERROR_INVALID_FUNCTION:
    case os2::ERROR_ATOMIC_LOCK_NOT_SUPPORTED:
    case os2::ERROR_READ_LOCKS_NOT_SUPPORTED:
      return crt::err::perm;
    case os2::ERROR_INVALID_HANDLE:
      return crt::err::badf;
    // A wait ends on a conflict only when a signal is pending for the
    // thread; a request that does not wait meets the lock at once.
    case os2::ERROR_LOCK_VIOLATION:
      return waited ? crt::err::intr : crt::err::again;
    case os2::ERROR_SHARING_BUFFER_EXCEEDED:
      return crt::err::nolck;
    case os2::ERROR_INVALID_PARAMETER:
      return crt::err::inval;
    case os2::ERROR_INTERRUPT:
      return crt::err::intr;
    default:
      return 0;
  }
}

}  // namespace

int perform_lock_request(thread_record* record, os2::HFILE handle, lock_request request) {
  const bool asked_shared = (request.flags & os2::LOCK_SHARED) != 0;
  os2::APIRET result = attempt(handle, request, os2::SEM_IMMEDIATE_RETURN);
  if (result == os2::ERROR_READ_LOCKS_NOT_SUPPORTED && asked_shared) {
    // A file system without shared locks: the request is made exclusive.
    request.flags &= ~os2::LOCK_SHARED;
    result = attempt(handle, request, os2::SEM_IMMEDIATE_RETURN);
  }
  if (request.waits) result = wait_in_slices(record, handle, request, asked_shared, result);
  if (result == os2::NO_ERROR) return 0;
  const int error = error_of(result, request.waits);
  if (error != 0) crt::set_errno(error);
  return -1;
}

}  // namespace tarnwell
