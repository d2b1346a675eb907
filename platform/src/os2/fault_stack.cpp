// The per-thread alternate signal stack on which processor faults are
// handled, so that even a thread that overflowed its stack reaches its
// exception handlers.
//
// A thread the platform starts has its fault stack in its own start frame,
// below the host's thread descriptor and above every frame of its routine:
// it costs no mapping, and the host takes it back with the thread's stack.
// An overflow of the routine's stack runs down into the guard page below,
// away from it.  Other threads (the initial one, host threads the platform
// meets) get a mapping of their own; those come and go too, so a stack
// that such a thread leaves behind is kept for the next one.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "crt/signal_state.h"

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

// The start frame's fault stack: the host's own figure for a signal stack
// is far below it on this host; should it ever be larger, the thread gets
// a mapping instead.
constexpr std::size_t frame_fault_stack = minimum_fault_stack;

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

// The start frame's area while the thread runs its routine, and whether it
// is the thread's alternate stack yet.  Apart from fault_stack, and with
// nothing to destroy: the first touch of a thread_local with a destructor
// registers it with the host under the loader's lock, which a thread that
// may be stopped at any moment must not take.
struct frame_area_state {
  void* area;
  bool in_use;
};
constinit thread_local frame_area_state frame_area
    __attribute__((tls_model("initial-exec"))) = {nullptr, false};

// A thread that ends keeps its start frame's area as its alternate stack
// to the last: nothing is mapped to give back, and by the time the host
// reuses the stack for another thread this one is gone.  Once the start
// frame has unwound, the host's end of thread runs above the area or
// within it, where a fault's frame goes below whatever is in use.
bool use_frame_area() {
  if (frame_area.area == nullptr) return false;
  if (frame_area.in_use) return true;
  stack_t stack{};
  stack.ss_sp = frame_area.area;
  stack.ss_size = frame_fault_stack;
  stack_t before{};
  if (sigaltstack(&stack, &before) != 0) return true;  // then on the thread's own stack
  if ((before.ss_flags & SS_DISABLE) == 0) sigaltstack(&before, nullptr);
  frame_area.in_use = true;
  return true;
}

}  // namespace

std::size_t start_frame_fault_stack_size() {
  return geometry().usable <= frame_fault_stack ? frame_fault_stack : 0;
}

void run_with_fault_stack_in_frame(void (*routine)(void*), void* argument) {
  alignas(16) char area[frame_fault_stack];
  if (start_frame_fault_stack_size() != 0) frame_area.area = area;
  routine(argument);
  // Should the routine return rather than end the thread, the area goes
  // with this frame.
  if (frame_area.in_use) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  frame_area = {nullptr, false};
}

void ensure_fault_stack() {
  if (use_frame_area() || fault_stack.mapping != nullptr) return;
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
