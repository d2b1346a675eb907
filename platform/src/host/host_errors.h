// Host error numbers as the C runtime reports them: host numbers never
// leave the platform, because the C runtime's are not all the host's.
#pragma once

namespace platform {

// The C runtime's errno for a host errno left by a host call the platform
// emulates a C runtime call with; err::inval for anything without a
// counterpart.
int crt_error_of_host(int host_error);

// Stores the C runtime's number for the host's current errno in errno and
// answers -1, the failure result of the calls that use it.
int fail_with_host_errno();

}  // namespace platform
