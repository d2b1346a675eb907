// The per-thread alternate signal stack on which processor faults are
// handled, so that even a thread that overflowed its stack reaches its
// exception handlers.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include "crt_signal_state.h"

namespace platform {
namespace {

// The host's minimum is only enough for a trivial handler; exception
// handlers and the C runtime's fault handlers do real work.
constexpr std::size_t minimum_fault_stack = 64 * 1024;

struct fault_stack_owner {
  void* mapping = nullptr;
  std::size_t mapping_size = 0;

  // Runs at thread end.  A thread that ends from inside a fault handler is
  // still on this stack: then it is left mapped rather than pulled away.
  ~fault_stack_owner() {
    if (mapping == nullptr) return;
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK) != 0) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(mapping, mapping_size);
  }
};

thread_local fault_stack_owner fault_stack;

}  // namespace

void ensure_fault_stack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t wanted =
      std::max(static_cast<std::size_t>(sysconf(_SC_SIGSTKSZ)), minimum_fault_stack);
  const std::size_t usable = (wanted + page - 1) / page * page;
  // One inaccessible page below, so that an overflow of this stack ends
  // the process instead of writing over whatever lies beneath.
  const std::size_t total = usable + page;
  void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;  // faults are then handled on the thread's own stack
  mprotect(mapping, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = usable;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(mapping, total);
    return;
  }
  fault_stack.mapping = mapping;
  fault_stack.mapping_size = total;
}

}  // namespace platform
