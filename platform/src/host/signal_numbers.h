// The C runtime's signal numbers and the host signals that carry them.  The
// table behind these functions is the only place where the two numberings
// meet.
#pragma once

#include <cstdint>

#include <platform/crt.h>

namespace platform {

// The host signal that carries C runtime signal crt_sig, or 0 for a number
// the C runtime does not have (0, 19, 20, 22 to 28, anything out of range).
int host_signal_of(int crt_sig);
// The C runtime number that host signal host_sig stands for, or 0.
int crt_signal_of(int host_sig);

// A set of C runtime signals: bit n-1 for signal n, as the C runtime's own
// signal-mask call takes it.
constexpr std::uint32_t crt_signal_bit(int crt_sig) { return 1u << (crt_sig - 1); }

// Every signal the C runtime has: 1 to 18 and 21.
constexpr std::uint32_t CRT_SIGNALS =
    (crt_signal_bit(crt::sig::chld + 1) - 1) | crt_signal_bit(crt::sig::brk);
// Signals the processor raises for an instruction.  The host must never hold
// them back in its own mask: a fault while blocked ends the process at once,
// past every exception handler.  Holding them back is emulated instead.
constexpr std::uint32_t CRT_PROCESSOR_SIGNALS =
    crt_signal_bit(crt::sig::ill) | crt_signal_bit(crt::sig::fpe) | crt_signal_bit(crt::sig::bus) |
    crt_signal_bit(crt::sig::segv);
// The signals whose holding back the host's own mask does for us.  SIGKILL
// can be neither caught nor held.
constexpr std::uint32_t CRT_HOST_HELD_SIGNALS =
    CRT_SIGNALS & ~CRT_PROCESSOR_SIGNALS & ~crt_signal_bit(crt::sig::kill);

constexpr bool crt_signal_exists(int crt_sig) {
  return crt_sig >= 1 && crt_sig < crt::sig::count && (CRT_SIGNALS & crt_signal_bit(crt_sig)) != 0;
}

}  // namespace platform
