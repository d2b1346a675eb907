// pthread_cleanup_push and pthread_cleanup_pop: ordinary calls, not macros,
// so that handlers survive to pthread_exit whatever scope pushed them.
#include <new>

#include <platform/crt.h>

#include "core/cleanup.h"
#include "core/thread_record.h"

namespace tarnwell {

void cleanup_push(thread_record* caller, void (*routine)(void*), void* argument) {
  void* block = crt::malloc(sizeof(cleanup_node));
  // No result to report through: without memory the handler is simply not
  // registered.
  if (block == nullptr) {
    return;
  }
  caller->cleanup_stack = new (block) cleanup_node{caller->cleanup_stack, routine, argument};
}

void cleanup_pop(thread_record* caller, int execute) {
  cleanup_node* const node = caller->cleanup_stack;
  if (node == nullptr) {
    return;
  }
  // Off the stack before it runs: a handler that pops or exits never meets
  // itself again.
  caller->cleanup_stack = node->next;
  if (execute != 0) {
    node->routine(node->argument);
  }
  crt::free(node);
}

}  // namespace tarnwell

extern "C" void tarnwell_pthread_cleanup_push(void (*routine)(void*), void* arg) {
  tarnwell::cleanup_push(tarnwell::self(), routine, arg);
}

extern "C" void tarnwell_pthread_cleanup_pop(int execute) {
  tarnwell::cleanup_pop(tarnwell::self(), execute);
}
