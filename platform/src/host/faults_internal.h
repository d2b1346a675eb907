// The platform's side of the test-only fault interface: the calls that can
// be made to fail ask here first.
#pragma once

#include <platform/faults.h>

namespace platform::faults {

// True (and one failure used up) when the next call of this kind is to fail.
// Lock-free and safe in a signal handler; costs one load when no fault is
// armed.
bool consume_fault(fault kind);
// True when the next call of this kind is to fail; nothing is used up.
bool fault_armed(fault kind);
// The errno the next host look-up is to fail with (and the failure used
// up), or 0.
int consume_host_lookup_failure();
// The module name DosLoadModule is to report as missing, or null.
const char* hidden_module();

}  // namespace platform::faults
