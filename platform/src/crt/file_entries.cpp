// The C runtime's handle and file entries by their C names, for the POSIX
// spellings that tarnwell.h maps onto them: _close, the calls that make or
// copy handles, and the calls on files by name.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdarg>

#include <platform/crt.h>

#include "crt/entries.h"

CRT_ENTRY(int, _close, (int handle)) { return crt::close(handle); }
CRT_ENTRY(int, dup, (int handle)) { return crt::dup(handle); }
CRT_ENTRY(int, dup2, (int handle, int target)) { return crt::dup2(handle, target); }
CRT_ENTRY(int, pipe, (int* ends)) { return crt::pipe(ends); }

// The mode is there only when the flags create a file.
CRT_ENTRY(int, open, (const char* path, int flags, ...)) {
  unsigned mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, unsigned);
    va_end(arguments);
  }
  return crt::open(path, flags, mode);
}
CRT_ENTRY(int, unlink, (const char* path)) { return crt::unlink(path); }
CRT_ENTRY(int, mkdir, (const char* path, unsigned mode)) { return crt::mkdir(path, mode); }
CRT_ENTRY(int, rmdir, (const char* path)) { return crt::rmdir(path); }
CRT_ENTRY(int, rename, (const char* from, const char* to)) { return crt::rename(from, to); }
CRT_ENTRY(int, access, (const char* path, int how)) { return crt::access(path, how); }
CRT_ENTRY(int, stat, (const char* path, struct stat* info)) { return crt::stat_file(path, info); }
CRT_ENTRY(int, fstat, (int handle, struct stat* info)) { return crt::stat_handle(handle, info); }
CRT_ENTRY(int, ftruncate, (int handle, long length)) { return crt::ftruncate(handle, length); }
