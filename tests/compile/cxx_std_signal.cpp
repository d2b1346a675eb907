// C++ code that names the signal calls through std after tarnwell.h: they
// compile, and they are TARNWELL's (a handler that TARNWELL delivers, on
// the thread that raised the signal, with TARNWELL's numbers).  The
// header's own helper macros are gone by the time the application's code
// begins.
#include <csignal>
#include <cstdio>

#include <tarnwell.h>

#if defined(TARNWELL_DECLARE) || defined(TARNWELL_API)
#error "tarnwell.h leaves its helper macros defined"
#endif

static_assert(SIGUSR1 == 16, "signal numbers are the C runtime's");

namespace {

volatile std::sig_atomic_t taken = 0;
pthread_t taken_on = nullptr;

void on_usr1(int sig) {
  if (sig == SIGUSR1) taken = taken + 1;
  taken_on = pthread_self();
}

}  // namespace

int main() {
  if (std::signal(SIGUSR1, on_usr1) == SIG_ERR) return 1;
  if (std::raise(SIGUSR1) != 0) return 1;
  if (taken != 1 || taken_on != pthread_self()) return 1;
  // TARNWELL's signal keeps the signal blocked after the handler until it
  // is acknowledged: a second raise stays pending.
  if (std::raise(SIGUSR1) != 0) return 1;
  if (taken != 1) return 1;
  if (std::signal(SIGUSR1, SIG_ACKNOWLEDGE) == SIG_ERR) return 1;
  pthread_kill(pthread_self(), 0);  // a safe point: what is pending runs
  if (taken != 2) return 1;
  std::puts("ok");
  return 0;
}
