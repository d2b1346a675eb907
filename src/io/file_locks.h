// File record locks: what _locking and _fcntl build, and the one way both
// carry it out.
#pragma once

#include <platform/os2.h>

#include "core/errno_result.h"
#include "core/thread_record.h"

namespace tarnwell {

// One DosSetFileLocks request: the range to unlock and the range to lock
// (the one not wanted is all zero), and whether it waits until granted.
struct lock_request {
  os2::FILELOCK unlock;
  os2::FILELOCK lock;
  os2::ULONG flags;  // os2::LOCK_SHARED or 0
  bool waits;
};

// An asked-for length of 0 reaches to the end of any file.
constexpr os2::LONG LOCK_TO_END_OF_FILE = 0x7FFFFFFF;

inline os2::FILELOCK lock_range(os2::LONG start, os2::LONG length) {
  return os2::FILELOCK{start, length == 0 ? LOCK_TO_END_OF_FILE : length};
}

// Makes the request for the caller and answers 0, or -1 with errno set.
int perform_lock_request(thread_record* record, os2::HFILE handle, lock_request request);

}  // namespace tarnwell
