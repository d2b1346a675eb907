// The per-thread alternate signal stack on which processor faults are
// handled, so that even a thread that overflowed its stack reaches its
// exception handlers.
//
// Every thread needs one, and threads come and go all the time: a stack
// that a thread leaves behind is kept for the next one, so that a thread's
// start and end cost one host call each for it instead of a mapping, a
// protection change and an unmapping.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "crt_signal_state.h"

namespace platform {
namespace {

// The host's minimum is only enough for a trivial handler; exception
// handlers and the C runtime's fault handlers do real work.
constexpr std::size_t minimum_fault_stack = std::size_t{64} * 1024;
// Stacks kept for threads to come; more are unmapped.  Slots rather than a
// linked stack, so that taking and giving back need no lock and cannot
// meet a stack that was taken and given back meanwhile.
constexpr std::size_t kept_stacks = 64;

std::atomic<void*> spare_stacks[kept_stacks];

struct stack_geometry {
  std::size_t page;
  std::size_t usable;
  std::size_t total() const { return usable + page; }
};

stack_geometry geometry() {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t wanted =
      std::max(static_cast<std::size_t>(sysconf(_SC_SIGSTKSZ)), minimum_fault_stack);
  return {page, (wanted + page - 1) / page * page};
}

void* take_spare() {
  for (std::atomic<void*>& slot : spare_stacks) {
    if (slot.load(std::memory_order_relaxed) == nullptr) continue;
    if (void* mapping = slot.exchange(nullptr, std::memory_order_acquire)) return mapping;
  }
  return nullptr;
}

bool give_back(void* mapping) {
  for (std::atomic<void*>& slot : spare_stacks) {
    void* empty = nullptr;
    if (slot.compare_exchange_strong(empty, mapping, std::memory_order_release)) return true;
  }
  return false;
}

// One inaccessible page below, so that an overflow of this stack ends the
// process instead of writing over whatever lies beneath.
void* map_stack(const stack_geometry& shape) {
  void* mapping = mmap(nullptr, shape.total(), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  mprotect(mapping, shape.page, PROT_NONE);
  return mapping;
}

struct fault_stack_owner {
  void* mapping = nullptr;
  std::size_t mapping_size = 0;

  // Runs at thread end.  A thread that ends from inside a fault handler is
  // still on this stack, and the host refuses to take it away then: it is
  // left mapped rather than pulled away.  Once the host has let go of it no
  // signal of this thread can land there any more, so the next thread may
  // have it.
  ~fault_stack_owner() {
    if (mapping == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (sigaltstack(&off, nullptr) != 0) return;
    if (!give_back(mapping)) munmap(mapping, mapping_size);
  }
};

thread_local fault_stack_owner fault_stack;

}  // namespace

void ensure_fault_stack() {
  if (fault_stack.mapping != nullptr) return;
  const stack_geometry shape = geometry();
  void* mapping = take_spare();
  if (mapping == nullptr) mapping = map_stack(shape);
  if (mapping == nullptr) return;  // faults are then handled on the thread's own stack
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + shape.page;
  stack.ss_size = shape.usable;
  stack_t before{};
  // Set and asked in one call; a thread that came with a stack of its own
  // keeps that one.
  if (sigaltstack(&stack, &before) != 0) {
    if (!give_back(mapping)) munmap(mapping, shape.total());
    return;
  }
  if ((before.ss_flags & SS_DISABLE) == 0) {
    sigaltstack(&before, nullptr);
    if (!give_back(mapping)) munmap(mapping, shape.total());
    return;
  }
  fault_stack.mapping = mapping;
  fault_stack.mapping_size = shape.total();
}

}  // namespace platform
