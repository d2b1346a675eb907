// The signal-set calls and the signal mask with arbitrary words: set
// words, signal numbers in and out of 1..28, and any "how".  A set is one
// 32-bit word, bit n-1 for signal n; a call with a number out of range
// fails with EINVAL and leaves the set alone.
#include <cerrno>

#include <tarnwell.h>

#include "fuzz_input.h"

namespace {

constexpr int LAST_SIGNAL = 28;

bool in_range(int sig) { return sig >= 1 && sig <= LAST_SIGNAL; }
std::uint32_t bit(int sig) { return 1u << (sig - 1); }

void one_set_call(fuzz::input& in, sigset_t* set) {
  const auto call = in.next<std::uint8_t>() % 5;
  const int sig = in.next<std::int32_t>();
  const sigset_t before = *set;
  int result = 0;
  errno = 0;
  switch (call) {
    case 0:
      result = sigaddset(set, sig);
      if (in_range(sig)) fuzz::check(result == 0 && *set == (before | bit(sig)), "sigaddset");
      break;
    case 1:
      result = sigdelset(set, sig);
      if (in_range(sig)) fuzz::check(result == 0 && *set == (before & ~bit(sig)), "sigdelset");
      break;
    case 2:
      result = sigismember(set, sig);
      if (in_range(sig)) fuzz::check(result == ((before & bit(sig)) != 0), "sigismember");
      break;
    case 3:
      fuzz::check(sigemptyset(set) == 0 && *set == 0, "sigemptyset");
      return;
    default:
      fuzz::check(sigfillset(set) == 0, "sigfillset");
      for (int s = 1; s <= LAST_SIGNAL; ++s) fuzz::check(sigismember(set, s) == 1, "sigfillset");
      return;
  }
  if (!in_range(sig)) {
    fuzz::check(result == -1 && errno == EINVAL, "a number out of range is EINVAL");
    fuzz::check(*set == before, "a refused call leaves the set alone");
  }
}

// The mask as the library keeps it: the set word whole (no signal above 28
// can be sent, so its bits do no harm), never SIGKILL.
std::uint32_t masked(int how, std::uint32_t before, std::uint32_t set) {
  constexpr std::uint32_t KILL_BIT = 1u << (SIGKILL - 1);
  switch (how) {
    case SIG_BLOCK:
      return (before | set) & ~KILL_BIT;
    case SIG_UNBLOCK:
      return before & ~set & ~KILL_BIT;
    default:
      return set & ~KILL_BIT;
  }
}

void one_mask_call(fuzz::input& in) {
  const int how = in.next<std::int32_t>() % 8 - 2;  // the three, and words around them
  sigset_t wanted = in.next<std::uint32_t>();
  const bool pass_set = (in.next<std::uint8_t>() & 1) != 0;
  sigset_t before = 0;
  fuzz::check(sigprocmask(SIG_BLOCK, nullptr, &before) == 0, "reading the mask");
  sigset_t old = 0xDEADBEEFu;
  errno = 0;
  const int result = sigprocmask(how, pass_set ? &wanted : nullptr, &old);
  sigset_t after = 0;
  fuzz::check(sigprocmask(SIG_BLOCK, nullptr, &after) == 0, "reading the mask");
  const bool known_how = how == SIG_BLOCK || how == SIG_UNBLOCK || how == SIG_SETMASK;
  if (pass_set && !known_how) {
    fuzz::check(result == -1 && errno == EINVAL, "an unknown how with a set is EINVAL");
    fuzz::check(after == before, "a refused change leaves the mask alone");
  } else {
    fuzz::check(result == 0 && old == before, "the old mask is the mask before the call");
    fuzz::check(after == (pass_set ? masked(how, before, wanted) : before), "the new mask");
  }
  fuzz::check(sigprocmask(SIG_SETMASK, &before, nullptr) == 0, "restoring the mask");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start(data, size);
  fuzz::input in(data, size);
  sigset_t set = in.next<std::uint32_t>();
  while (!in.empty()) {
    if ((in.next<std::uint8_t>() & 3) == 0) {
      one_mask_call(in);
    } else {
      one_set_call(in, &set);
    }
  }
  return 0;
}
