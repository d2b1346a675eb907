// The C runtime's calls on files by name, over the host's: the host's
// result, with the host's error number turned into the C runtime's, so that
// an application that mixes them with the thread library's calls reads one
// numbering in errno.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <platform/crt.h>

#include "crt/handles.h"
#include "host/host_errors.h"

namespace crt {
namespace {

int checked(int host_result) { return host_result == -1 ? platform::fail_with_host_errno() : 0; }

}  // namespace

int open(const char* path, int flags, unsigned mode) {
  const int handle = ::open(path, flags, static_cast<mode_t>(mode));
  if (handle == -1) return platform::fail_with_host_errno();
  platform::forget_handle(handle);
  return handle;
}

int unlink(const char* path) { return checked(::unlink(path)); }
int mkdir(const char* path, unsigned mode) { return checked(::mkdir(path, mode)); }
int rmdir(const char* path) { return checked(::rmdir(path)); }
int rename(const char* from, const char* to) { return checked(::rename(from, to)); }
int access(const char* path, int how) { return checked(::access(path, how)); }
int stat_file(const char* path, struct ::stat* info) { return checked(::stat(path, info)); }
int stat_handle(int handle, struct ::stat* info) { return checked(::fstat(handle, info)); }
int ftruncate(int handle, long length) { return checked(::ftruncate(handle, length)); }

}  // namespace crt
