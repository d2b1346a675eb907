// The C runtime signal emulation as the crt:: entry points see it; every
// argument is already checked.
#pragma once

#include <cstdint>

#include <platform/crt.h>

namespace platform {

// Installs handler (any value but the acknowledgment) for an existing,
// catchable signal and answers the previous one.
crt::signal_handler set_crt_handler(int crt_sig, crt::signal_handler handler);
// The handler installed now.
crt::signal_handler installed_crt_handler(int crt_sig);
// The calling thread may take crt_sig again.
void acknowledge_crt_signal(int crt_sig);

enum class mask_change { add, remove, replace };
// Changes the calling thread's C runtime mask; answers the mask before.
std::uint32_t change_crt_mask(mask_change how, std::uint32_t set);
// The calling thread's C runtime mask.
std::uint32_t crt_mask();

// In the child of fork: nothing is pending, as after the host's fork.
void start_child_signals();

}  // namespace platform
