// The C runtime's handle table: one 32-bit flag word per handle, for the
// handles below HANDLE_LIMIT, as a real C runtime sizes its table.
//
// Beside each flag word the table keeps what the handle was when its entry
// was handed out: the device and inode number of the open file.  A handle
// that a host library closes with the host's close never reaches close()
// below, so its entry outlives it; when the number is opened again on a
// file, the entry still says "socket".  Every answer to "is this a socket"
// therefore asks the handle whether it is still the file the entry was made
// for, and an entry whose file is gone is dropped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/crt.h>

#include "crt/handles.h"
#include "host/errno_kept.h"
#include "host/faults_internal.h"
#include "host/host_errors.h"

namespace platform {
namespace {

struct handle_entry {
  std::uint32_t flags;
  std::uint64_t device;
  std::uint64_t inode;
};

handle_entry handle_table[crt::HANDLE_LIMIT];

bool in_table(int handle) { return handle >= 0 && handle < crt::HANDLE_LIMIT; }

struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The file behind an open handle; all zero for a handle that is not open.
// A query on the way into a transfer must not disturb errno.
file_identity identity_of(int handle) {
  const errno_kept kept;
  struct stat info {};
  if (::fstat(handle, &info) != 0) return {};
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

void store_identity(handle_entry& entry, file_identity identity) {
  __atomic_store_n(&entry.device, identity.device, __ATOMIC_RELAXED);
  __atomic_store_n(&entry.inode, identity.inode, __ATOMIC_RELAXED);
}

bool entry_describes(const handle_entry& entry, file_identity identity) {
  return identity.inode != 0 &&
         __atomic_load_n(&entry.device, __ATOMIC_RELAXED) == identity.device &&
         __atomic_load_n(&entry.inode, __ATOMIC_RELAXED) == identity.inode;
}

void clear_entry(handle_entry& entry) {
  __atomic_store_n(&entry.flags, 0u, __ATOMIC_RELAXED);
  store_identity(entry, {});
}

}  // namespace

bool handle_marked_as_socket(int handle) {
  return in_table(handle) && (__atomic_load_n(&handle_table[handle].flags, __ATOMIC_RELAXED) &
                              crt::HANDLE_FLAG_SOCKET) != 0;
}

bool handle_is_socket(int handle) {
  if (!in_table(handle)) return false;
  handle_entry& entry = handle_table[handle];
  const std::uint32_t flags = __atomic_load_n(&entry.flags, __ATOMIC_RELAXED);
  if ((flags & crt::HANDLE_FLAG_SOCKET) == 0) return false;
  if (entry_describes(entry, identity_of(handle))) return true;
  // Closed behind the table's back: the entry belonged to a file that is no
  // longer there.  Drop it, unless it was made again meanwhile.
  std::uint32_t expected = flags;
  __atomic_compare_exchange_n(&entry.flags, &expected, 0u, false, __ATOMIC_RELAXED,
                              __ATOMIC_RELAXED);
  return false;
}

void forget_handle(int handle) {
  if (in_table(handle)) clear_entry(handle_table[handle]);
}

void copy_handle_entry(int from, int to) {
  if (!in_table(to)) return;
  handle_entry& target = handle_table[to];
  clear_entry(target);
  if (!in_table(from) || !handle_is_socket(from)) return;
  const handle_entry& source = handle_table[from];
  store_identity(target, identity_of(to));
  __atomic_store_n(&target.flags, __atomic_load_n(&source.flags, __ATOMIC_RELAXED),
                   __ATOMIC_RELAXED);
}

}  // namespace platform

namespace crt {

using namespace platform;

std::uint32_t* fd_init(int handle) {
  if (!in_table(handle) || faults::consume_fault(faults::fault::handle_table_entry)) {
    return nullptr;
  }
  handle_entry& entry = handle_table[handle];
  const file_identity now = identity_of(handle);
  // An entry made for a file that is no longer behind the handle says
  // nothing about the one that is.
  if (!entry_describes(entry, now)) __atomic_store_n(&entry.flags, 0u, __ATOMIC_RELAXED);
  store_identity(entry, now);
  return &entry.flags;
}

int close(int handle) {
  forget_handle(handle);
  return ::close(handle) == 0 ? 0 : fail_with_host_errno();
}

int dup(int handle) {
  const int copy = ::dup(handle);
  if (copy == -1) return fail_with_host_errno();
  copy_handle_entry(handle, copy);
  return copy;
}

int dup2(int handle, int target) {
  if (handle == target) {
    // The host answers the handle itself without touching it, or EBADF.
    return ::fcntl(handle, F_GETFD) == -1 ? fail_with_host_errno() : target;
  }
  if (::dup2(handle, target) == -1) return fail_with_host_errno();
  copy_handle_entry(handle, target);
  return target;
}

int pipe(int* ends) {
  if (::pipe(ends) != 0) return fail_with_host_errno();
  forget_handle(ends[0]);
  forget_handle(ends[1]);
  return 0;
}

}  // namespace crt
