// The slow path of DosExitMustComplete (the calls themselves are inline in
// os2.h): what was held off for the caller while it was inside its
// must-complete sections runs at the outermost exit.
#include <platform/os2.h>

#include "host/thread_control.h"
#include "host/thread_table.h"

namespace platform {

void run_must_complete_work() {
  // Lowered before the work runs: whatever arrives from here on finds the
  // count at 0 and is taken at once, so nothing is left behind the flag.
  store_field(this_thread.must_complete_work, 0);
  signal_barrier();
  platform_thread* self = current_thread_if_known();
  // A held kill comes first: a killed thread runs no signal handler.
  if (self != nullptr && kill_outstanding(self)) control_point(self);
  run_deferred_crt_signals();
}

void hold_off_until_must_complete_exit() {
  store_field(this_thread.must_complete_work, 1);
  signal_barrier();
}

}  // namespace platform
