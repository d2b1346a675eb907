// The calling thread's C runtime mask, and the host mask that follows its
// held-back set.

#include "crt/signal_state.h"
#include "host/signal_numbers.h"

namespace platform {
namespace {

// A thread starts with the host mask of the thread that created it, but
// with nothing held back of its own; the first change brings every signal
// the C runtime manages into line, not just the ones that changed.
constinit thread_local bool host_mask_in_line __attribute__((tls_model("initial-exec"))) = false;

void host_set_of(std::uint32_t crt_set, sigset_t* host_set) {
  sigemptyset(host_set);
  crt_set &= CRT_HOST_HELD_SIGNALS;
  while (crt_set != 0) {
    const int crt_sig = __builtin_ctz(crt_set) + 1;
    crt_set &= crt_set - 1;
    sigaddset(host_set, host_signal_of(crt_sig));
  }
}

std::uint32_t next_mask(mask_change how, std::uint32_t current, std::uint32_t set) {
  std::uint32_t next = set;
  if (how == mask_change::add) next = current | set;
  if (how == mask_change::remove) next = current & ~set;
  return next & CRT_SIGNALS & ~crt_signal_bit(crt::sig::kill);
}

}  // namespace

void follow_held_back_change(std::uint32_t before, std::uint32_t after) {
  if (!host_mask_in_line) {
    host_mask_in_line = true;
    before = ~after;
  }
  sigset_t change;
  host_set_of(after & ~before, &change);
  pthread_sigmask(SIG_BLOCK, &change, nullptr);
  host_set_of(before & ~after, &change);
  pthread_sigmask(SIG_UNBLOCK, &change, nullptr);
}

std::uint32_t change_crt_mask(mask_change how, std::uint32_t set) {
  crt_thread_signals& self = this_thread_crt_signals;
  std::uint32_t current = self.masked.load();
  std::uint32_t before = self.held_back();
  // A handler on this thread may change the mask between our load and
  // store; the exchange then retries on the value it left.
  while (!self.masked.compare_exchange_weak(current, next_mask(how, current, set))) {
    before = self.held_back();
  }
  follow_held_back_change(before, self.held_back());
  run_deferred_signals_if_possible();
  return current;
}

std::uint32_t crt_mask() { return this_thread_crt_signals.masked.load(); }

}  // namespace platform
