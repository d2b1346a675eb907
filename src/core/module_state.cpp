#include "core/module_state.h"

#include <atomic>

#include <platform/crt_module.h>

#include "core/thread_record.h"

namespace tarnwell {
namespace {

// Written once, at load, before any call of the library can run.
std::atomic<bool> refused{false};
// Set by the first adoption in the process.
std::atomic<bool> kept_loaded{false};

}  // namespace

void refuse_calls() { refused.store(true, std::memory_order_release); }

bool calls_refused() { return refused.load(std::memory_order_acquire); }

void keep_module_loaded() {
  if (kept_loaded.load(std::memory_order_relaxed) || kept_loaded.exchange(true)) return;
  crt::keep_module_loaded(&kept_loaded);
}

void stop_refused_call() { fatal_error(MODULE_SELF, __LINE__, "C runtime initialisation failed"); }

}  // namespace tarnwell
