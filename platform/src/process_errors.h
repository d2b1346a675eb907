// Host error numbers of the process calls, by meaning.  The crt:: entries
// turn the meaning into the C runtime's number; host numbers never leave
// the platform.
#pragma once

namespace platform {

enum class process_error { none, not_permitted, no_such_process, try_again, out_of_memory, invalid };

// The meaning of a host errno left by kill or fork.
process_error process_error_of_host(int host_error);

}  // namespace platform
