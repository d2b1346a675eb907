// The C runtime's entries for memory, text, errno, the process, threads,
// handles, time and module start-up, each by its C name over the crt:: call that
// implements it.
#include <sys/time.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include <platform/crt.h>
#include <platform/crt_module.h>

#include "crt/entries.h"

CRT_ENTRY(void*, malloc, (std::size_t size)) { return crt::malloc(size); }
CRT_ENTRY(void, free, (void* block)) { crt::free(block); }
CRT_ENTRY(void*, memset, (void* block, int value, std::size_t size)) {
  return crt::memset(block, value, size);
}
CRT_ENTRY(void*, memcpy, (void* to, const void* from, std::size_t size)) {
  return crt::memcpy(to, from, size);
}
CRT_ENTRY(char*, strcpy, (char* to, const char* from)) { return crt::strcpy(to, from); }
CRT_ENTRY(char*, strcat, (char* to, const char* from)) { return crt::strcat(to, from); }
CRT_ENTRY(std::size_t, strlen, (const char* text)) { return crt::strlen(text); }
CRT_ENTRY(long, strtol, (const char* text, char** end, int base)) {
  return crt::strtol(text, end, base);
}

// The crt:: forms take their arguments as "...", which cannot be passed on:
// these format with the host's v-forms, as the crt:: calls do.
CRT_ENTRY(int, sprintf, (char* buffer, const char* format, ...)) {
  va_list arguments;
  va_start(arguments, format);
  const int written = ::vsprintf(buffer, format, arguments);
  va_end(arguments);
  return written;
}
CRT_ENTRY(int, snprintf, (char* buffer, std::size_t size, const char* format, ...)) {
  va_list arguments;
  va_start(arguments, format);
  const int written = ::vsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return written;
}

CRT_ENTRY(int*, _errno, (void)) { return crt::errno_location(); }
CRT_ENTRY(void, _setsyserrno, (int number)) { crt::set_errno(number); }

CRT_ENTRY(void, _exit, (int status)) { crt::exit_process(status); }
CRT_ENTRY(int, _getpid, (void)) { return crt::getpid(); }
CRT_ENTRY(int, _kill, (int pid, int sig)) { return crt::kill(pid, sig); }

CRT_ENTRY(int, _gettid, (void)) { return crt::gettid(); }
CRT_ENTRY(unsigned*, __threadid, (void)) { return crt::threadid(); }
CRT_ENTRY(int, _beginthread,
          (void (*start)(void*), void* stack, unsigned stack_size, void* argument)) {
  return crt::begin_thread(start, stack, stack_size, argument);
}
CRT_ENTRY(void, _endthread, (void)) { crt::end_thread(); }

// The request's argument, where it has one, is an address.
CRT_ENTRY(int, _ioctl, (int handle, int request, ...)) {
  va_list arguments;
  va_start(arguments, request);
  void* const argument = va_arg(arguments, void*);
  va_end(arguments);
  return crt::ioctl(handle, request, argument);
}

CRT_ENTRY(long, _lseek, (int handle, long offset, int origin)) {
  return crt::lseek(handle, offset, origin);
}

CRT_ENTRY(time_t, time, (time_t * result)) {
  const time_t now = static_cast<time_t>(crt::time());
  if (result != nullptr) *result = now;
  return now;
}
// The zone argument is not filled in: the C runtime answers in UTC.
CRT_ENTRY(int, _gettimeofday, (struct timeval * now, void* /*zone*/)) {
  std::int64_t seconds = 0;
  std::int32_t microseconds = 0;
  crt::gettimeofday(&seconds, &microseconds);
  if (now != nullptr) {
    now->tv_sec = static_cast<time_t>(seconds);
    now->tv_usec = microseconds;
  }
  return 0;
}

CRT_ENTRY(int, _CRT_init, (void)) { return crt::crt_init(); }
CRT_ENTRY(void, __eh_frame_init, (const void* frames)) { crt::eh_frame_init(frames); }
CRT_ENTRY(void, __ctordtorInit1, (const crt::list_routine* constructors)) {
  crt::ctordtor_init(constructors);
}
CRT_ENTRY(void, __ctordtorTerm1, (const crt::list_routine* destructors)) {
  crt::ctordtor_term(destructors);
}
