// The C runtime's own signal and signal-mask calls: checks and C runtime
// numbers here, the work in the signal emulation (signals.cpp,
// signal_mask.cpp).
#include <platform/crt.h>

#include "crt/signals.h"
#include "host/signal_numbers.h"

namespace crt {

namespace {

// Values below this that are not special values are no code address
// either; taking them as handlers would crash at the first signal.
constexpr std::uintptr_t first_handler_address = 16;

bool acceptable_handler(signal_handler handler) {
  if (handler == sig_dfl || handler == sig_ign) return true;
  return handler != sig_err && reinterpret_cast<std::uintptr_t>(handler) >= first_handler_address;
}

}  // namespace

signal_handler signal(int sig, signal_handler handler) {
  if (!platform::crt_signal_exists(sig) || sig == sig::kill) {
    set_errno(err::inval);
    return sig_err;
  }
  if (handler == sig_ack) {
    platform::acknowledge_crt_signal(sig);
    return platform::installed_crt_handler(sig);
  }
  if (!acceptable_handler(handler)) {
    set_errno(err::inval);
    return sig_err;
  }
  return platform::set_crt_handler(sig, handler);
}

// The old set is the mask this call keeps; signals held back only until
// their acknowledgment are not in it, so restoring a saved mask cannot
// hold them for good.
int sigprocmask(int how, const std::uint32_t* set, std::uint32_t* old) {
  if (set == nullptr) {
    if (old != nullptr) *old = platform::crt_mask();
    return 0;
  }
  platform::mask_change change;
  switch (how) {
    case mask::block:
      change = platform::mask_change::add;
      break;
    case mask::unblock:
      change = platform::mask_change::remove;
      break;
    case mask::setmask:
      change = platform::mask_change::replace;
      break;
    default:
      set_errno(err::inval);
      return -1;
  }
  const std::uint32_t before = platform::change_crt_mask(change, *set);
  if (old != nullptr) *old = before;
  return 0;
}

}  // namespace crt
