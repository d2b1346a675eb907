// The C runtime's signal-set and error-text entries by their C names, for
// the POSIX spellings that tarnwell.h maps onto them.
#include <cstdint>

#include <platform/crt.h>

#include "crt/entries.h"

CRT_ENTRY(int, sigemptyset, (std::uint32_t * set)) { return crt::sigemptyset(set); }
CRT_ENTRY(int, sigfillset, (std::uint32_t * set)) { return crt::sigfillset(set); }
CRT_ENTRY(int, sigaddset, (std::uint32_t * set, int sig)) { return crt::sigaddset(set, sig); }
CRT_ENTRY(int, sigdelset, (std::uint32_t * set, int sig)) { return crt::sigdelset(set, sig); }
CRT_ENTRY(int, sigismember, (const std::uint32_t* set, int sig)) {
  return crt::sigismember(set, sig);
}

// The C prototype has a writable result; the texts are never written
// through it.
CRT_ENTRY(char*, strerror, (int number)) { return const_cast<char*>(crt::strerror(number)); }
CRT_ENTRY(void, perror, (const char* prefix)) { crt::perror(prefix); }
