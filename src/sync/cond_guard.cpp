// The contended half of a condition's guard.
#include <atomic>

#include <platform/os2.h>

#include "core/yield.h"
#include "sync/cond_queue.h"

namespace tarnwell {
namespace {

constexpr int SPINS_BEFORE_YIELD = 100;

}  // namespace

// Watches the word with plain loads and tries again only once it reads
// free.  A holder that has lost its processor is let back on by yielding.
void cond_guard_contended(cond_record* record) {
  int spins = 0;
  do {
    while (record->guard.load(std::memory_order_relaxed) != COND_GUARD_FREE) {
      if (++spins < SPINS_BEFORE_YIELD) {
        __builtin_ia32_pause();
      } else {
        os2::DosSleep(YIELD_SLICE_MS);
      }
    }
  } while (record->guard.exchange(COND_GUARD_HELD, std::memory_order_acquire) != COND_GUARD_FREE);
}

}  // namespace tarnwell
