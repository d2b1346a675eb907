#include "core/module_state.h"

#include <atomic>

#include "core/thread_record.h"

namespace tarnwell {
namespace {

// Written once, at load, before any call of the library can run.
std::atomic<bool> refused{false};

}  // namespace

void refuse_calls() { refused.store(true, std::memory_order_release); }

bool calls_refused() { return refused.load(std::memory_order_acquire); }

void stop_refused_call() {
  fatal_error(MODULE_SELF, __LINE__, "C runtime initialisation failed");
}

}  // namespace tarnwell
