// The host's errno and standard error stream for units that include
// platform/crt.h: its error-number constants share their names with the
// host's <cerrno> macros, so those units must not include <cerrno>.
#pragma once

#include <cstddef>

namespace platform {

// The calling thread's host errno.
int* host_errno_location();
// Writes all of text to the standard error stream with plain system calls;
// safe in a signal handler.  errno is left as it was.
void write_to_stderr(const char* text, std::size_t length);

}  // namespace platform
