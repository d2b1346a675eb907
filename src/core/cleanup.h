// The per-thread stack of cleanup handlers, run newest first.
#pragma once

struct thread_record;

namespace tarnwell {

struct cleanup_node {
  cleanup_node* next;  // pushed before this one
  void (*routine)(void*);
  void* argument;
};

// Take the top handler off the caller's stack (if any), run it when execute
// is non-zero, and free its node.  Only the owning thread uses its stack.
void cleanup_push(thread_record* caller, void (*routine)(void*), void* argument);
void cleanup_pop(thread_record* caller, int execute);

}  // namespace tarnwell
