// _fork: the child of a fork runs on with the calling thread only, so the
// library refuses while any other registered thread lives: the child's
// records of those threads would describe threads it does not have.
#include <platform/crt.h>

#include "core/errno_result.h"
#include "core/thread_record.h"
#include "export.h"

extern "C" int tarnwell__fork(void) {
  thread_record* record = tarnwell::self();
  const bool alone = tarnwell::thread_list.load(std::memory_order_acquire) == record &&
                     record->next.load(std::memory_order_acquire) == nullptr;
  if (!alone) {
    return tarnwell::fail_with(crt::err::nomem);
  }
  return crt::fork();
}
TARNWELL_ALIAS(tarnwell__fork, __fork);
