// DosEnterMustComplete and DosExitMustComplete: asynchronous signals and
// kills aimed at the caller wait for its outermost exit.  Both are safe in a
// signal handler.
#include <platform/os2.h>

#include "thread_control.h"
#include "thread_table.h"

namespace os2 {

using namespace platform;

APIRET DosEnterMustComplete(ULONG* count) {
  platform_thread* self = current_thread();
  const std::uint32_t depth = self->must_complete.fetch_add(1) + 1;
  if (count != nullptr) *count = depth;
  return NO_ERROR;
}

APIRET DosExitMustComplete(ULONG* count) {
  platform_thread* self = current_thread();
  std::uint32_t depth = self->must_complete.load();
  if (depth == 0) return ERROR_ALREADY_RESET;
  self->must_complete.store(--depth);
  if (count != nullptr) *count = depth;
  if (depth == 0) {
    // A held kill comes first: a killed thread runs no signal handler.
    if (kill_outstanding(self)) control_point(self);
    run_deferred_crt_signals();
  }
  return NO_ERROR;
}

}  // namespace os2
