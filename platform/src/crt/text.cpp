// The C runtime's string and formatting calls.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <platform/crt.h>

#include "host/stderr_writer.h"

namespace crt {

void* memset(void* block, int value, std::size_t size) { return ::memset(block, value, size); }

void* memcpy(void* to, const void* from, std::size_t size) { return ::memcpy(to, from, size); }

char* strcpy(char* to, const char* from) { return ::strcpy(to, from); }

char* strcat(char* to, const char* from) { return ::strcat(to, from); }

std::size_t strlen(const char* text) { return ::strlen(text); }

int sprintf(char* buffer, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = ::vsprintf(buffer, format, arguments);
  va_end(arguments);
  return written;
}

int snprintf(char* buffer, std::size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = ::vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return written;
}

int vsnprintf(char* buffer, std::size_t size, const char* format, std::va_list arguments) {
  return ::vsnprintf(buffer, size, format, arguments);
}

// The C runtime's long is 32 bits wide: a number outside its range reads as
// the nearest end of it, with ERANGE, as the runtime's own strtol answers,
// whatever the width of the host's long.
long strtol(const char* text, char** end, int base) {
  const long value = ::strtol(text, end, base);
  if (value > std::numeric_limits<std::int32_t>::max()) {
    errno = ERANGE;
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < std::numeric_limits<std::int32_t>::min()) {
    errno = ERANGE;
    return std::numeric_limits<std::int32_t>::min();
  }
  return value;
}

// Formats into the caller's stack and writes with one system call: no
// stdio lock, no heap, so a termination report gets out of a signal handler
// or past a thread stopped inside stdio.
int fprintf_stderr(const char* format, ...) {
  constexpr std::size_t report_capacity = 1024;
  char report[report_capacity];
  va_list arguments;
  va_start(arguments, format);
  const int formatted = ::vsnprintf(report, sizeof report, format, arguments);
  va_end(arguments);
  if (formatted < 0) return formatted;
  const std::size_t length = static_cast<std::size_t>(formatted) < sizeof report
                                 ? static_cast<std::size_t>(formatted)
                                 : sizeof report - 1;
  platform::write_to_stderr(report, length);
  return static_cast<int>(length);
}

}  // namespace crt
