#include <atomic>
#include <cstring>

#include "host/faults_internal.h"

namespace platform::faults {
namespace {

constexpr int fault_kinds = static_cast<int>(fault::host_id) + 1;
constexpr std::size_t module_name_capacity = 260;

std::atomic<unsigned> remaining[fault_kinds];

// The hidden name is copied, so the caller's string may go away; a reader
// sees either the old or the new name because the pointer flips between two
// buffers.
char module_names[2][module_name_capacity];
std::atomic<const char*> hidden{nullptr};
std::atomic<int> next_buffer{0};

std::atomic<int> host_lookup_failure{0};

}  // namespace

void fail_next(fault kind, unsigned count) { remaining[static_cast<int>(kind)].store(count); }

void hide_module(const char* module_name) {
  if (module_name == nullptr) {
    hidden.store(nullptr);
    return;
  }
  const int buffer = next_buffer.fetch_xor(1);
  strncpy(module_names[buffer], module_name, module_name_capacity - 1);
  module_names[buffer][module_name_capacity - 1] = '\0';
  hidden.store(module_names[buffer]);
}

void fail_next_host_lookup(int crt_errno) { host_lookup_failure.store(crt_errno); }

void reset() {
  for (auto& count : remaining) count.store(0);
  hidden.store(nullptr);
  host_lookup_failure.store(0);
}

int consume_host_lookup_failure() { return host_lookup_failure.exchange(0); }

bool consume_fault(fault kind) {
  std::atomic<unsigned>& count = remaining[static_cast<int>(kind)];
  unsigned seen = count.load(std::memory_order_relaxed);
  while (seen != 0) {
    if (count.compare_exchange_weak(seen, seen - 1)) return true;
  }
  return false;
}

bool fault_armed(fault kind) {
  return remaining[static_cast<int>(kind)].load(std::memory_order_relaxed) != 0;
}

const char* hidden_module() { return hidden.load(); }

}  // namespace platform::faults
