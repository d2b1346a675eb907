// Whether the library may run at all.  The OS/2 loader refuses a module
// whose initialisation fails; the host's loader cannot, so the module's
// init routine refuses the library's calls instead, and the first call of
// any thread stops the process with the fatal-error report rather than run
// on a C runtime that never came up.
#pragma once

namespace tarnwell {

void refuse_calls();
bool calls_refused();
[[noreturn]] void stop_refused_call();

// Once a thread is adopted the library's code is in the C runtime's signal
// table and on the threads' stacks: from then on the module stays loaded,
// whatever the application unloads.  Cheap after the first call.
void keep_module_loaded();

}  // namespace tarnwell
