// The per-thread alternate signal stack on which processor faults are
// handled, so that even a thread that overflowed its stack reaches its
// exception handlers.
//
// A thread the platform starts has its fault stack at the low end of its
// own stack, below every frame its routine reaches within the size it
// asked for: it costs no mapping, no memory until a fault runs on it, and
// the host takes it back with the thread's stack.  Above the routine's
// frames it would cost every idle thread a page: the routine's first frame
// would lie a fault stack's length below the host's descriptor and the
// start frames, on a page of its own, where now it shares theirs.  Other
// threads (the initial one, host threads the platform meets) get a mapping
// of their own; those come and go too, so a stack that such a thread
// leaves behind is kept for the next one.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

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

// The fault stack at the low end of a started thread's stack: the host's
// own figure for a signal stack is far below it on this host; should it
// ever be larger, the thread gets a mapping instead.
//
// A routine that runs past the stack it asked for goes on over this area,
// unused until a fault, and faults in the host's guard page right below it
// with its stack pointer in the guard or at most a red zone above it.  The
// host counts a stack pointer that close to the area's low end as off the
// alternate stack and switches to the area's top: the handlers run over the
// routine's frames there, which the overflow has given up.  A signal that
// comes while the routine runs within the area, deeper than it asked for,
// finds the stack pointer on the alternate stack and goes below it, on the
// routine's side, as a nested one would: nothing in use is written over.
constexpr std::size_t stack_end_fault_stack = minimum_fault_stack;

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

// The fault stack at the low end of the thread's stack, and whether it is
// the thread's alternate stack yet.  Apart from fault_stack, and with
// nothing to destroy: the first touch of a thread_local with a destructor
// registers it with the host under the loader's lock, which a thread that
// may be stopped at any moment must not take.
struct stack_end_area_state {
  void* area;
  bool in_use;
};
constinit thread_local stack_end_area_state stack_end_area
    __attribute__((tls_model("initial-exec"))) = {nullptr, false};

// A thread keeps the area as its alternate stack to the last, also while
// the host ends it once its routine has returned: nothing is mapped to give
// back, no frame of the host's end of thread reaches that far down, and by
// the time the host reuses the stack for another thread this one is gone.
bool use_stack_end_area() {
  if (stack_end_area.area == nullptr) return false;
  if (stack_end_area.in_use) return true;
  stack_t stack{};
  stack.ss_sp = stack_end_area.area;
  stack.ss_size = stack_end_fault_stack;
  stack_t before{};
  if (sigaltstack(&stack, &before) != 0) return true;  // then on the thread's own stack
  if ((before.ss_flags & SS_DISABLE) == 0) sigaltstack(&before, nullptr);
  stack_end_area.in_use = true;
  return true;
}

// The host puts a thread's descriptor at the top of the stack it allocates,
// within the topmost page, with the thread's static TLS below it.
std::uintptr_t host_stack_top() {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto descriptor = static_cast<std::uintptr_t>(pthread_self());
  return (descriptor / page + 1) * page;
}

// The host's own answer, which costs a system call; 0 if it has none.
struct host_stack_bounds {
  std::uintptr_t low_end;
  std::uintptr_t top;
};
host_stack_bounds asked_stack_bounds() {
  host_stack_bounds bounds{0, 0};
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return bounds;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
    bounds.low_end = reinterpret_cast<std::uintptr_t>(low);
    bounds.top = bounds.low_end + size;
  }
  pthread_attr_destroy(&attributes);
  return bounds;
}

// Whether host_stack_top, less the size a fresh stack was asked with, is
// that stack's lowest usable byte.  Learnt from the first thread that has
// a stack of exactly the size it asked for, so that no thread's start asks
// the host every time; a host whose descriptor is elsewhere is asked by
// every thread.  A stack that a thread of some other library left, of a
// size that is no multiple of a page, proves neither.
enum host_stack_layout : int { layout_unknown, layout_as_expected, layout_other };
std::atomic<int> learnt_layout{layout_unknown};

std::uintptr_t stack_low_end_learning_layout(std::size_t stack_size) {
  const host_stack_bounds bounds = asked_stack_bounds();
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t top = host_stack_top();
  if (bounds.top > top || bounds.top <= top - page) {
    learnt_layout.store(layout_other, std::memory_order_relaxed);
  } else if (bounds.top == top && top - stack_size == bounds.low_end) {
    learnt_layout.store(layout_as_expected, std::memory_order_relaxed);
  }
  return bounds.low_end;
}

// The host lends the stack of a thread that ended to a later thread that
// asks for less, up to a few times less.  On such a stack the size asked
// for would place the area above the stack's low end, with room below it
// where a routine that ran that far past its stack would take a signal on
// the area's top, over its own frames.  While every thread the platform
// started asked for one size, each stack is exactly that size; once two
// differ, a thread asks the host where its stack ends.
constexpr std::size_t mixed_sizes = ~std::size_t{0};
std::atomic<std::size_t> sole_stack_size{0};

}  // namespace

std::size_t stack_end_fault_stack_size() {
  return geometry().usable <= stack_end_fault_stack ? stack_end_fault_stack : 0;
}

void note_started_stack_size(std::size_t stack_size) {
  std::size_t seen = sole_stack_size.load(std::memory_order_acquire);
  while (seen != stack_size && seen != mixed_sizes) {
    const std::size_t next = seen == 0 ? stack_size : mixed_sizes;
    if (sole_stack_size.compare_exchange_weak(seen, next, std::memory_order_acq_rel)) return;
  }
}

void place_fault_stack_at_stack_end(std::size_t stack_size) {
  if (stack_end_fault_stack_size() == 0) return;
  std::uintptr_t low_end = 0;
  if (sole_stack_size.load(std::memory_order_acquire) != stack_size) {
    low_end = asked_stack_bounds().low_end;
  } else {
    switch (learnt_layout.load(std::memory_order_relaxed)) {
      case layout_as_expected:
        low_end = host_stack_top() - stack_size;
        break;
      case layout_unknown:
        low_end = stack_low_end_learning_layout(stack_size);
        break;
      default:
        low_end = asked_stack_bounds().low_end;
        break;
    }
  }
  // Below this frame, or none: faults then get a mapping.
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (low_end == 0 || low_end + stack_end_fault_stack > here) return;
  stack_end_area = {reinterpret_cast<void*>(low_end), false};
}

void ensure_fault_stack() {
  if (use_stack_end_area() || fault_stack.mapping != nullptr) return;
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
