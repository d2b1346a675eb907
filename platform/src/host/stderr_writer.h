// The standard error stream written with plain system calls, for reports
// that may be made from a signal handler or while the process is ending.
#pragma once

#include <cstddef>

namespace platform {

// Writes all of text to the standard error stream; safe in a signal
// handler.  errno is left as it was.
void write_to_stderr(const char* text, std::size_t length);

}  // namespace platform
