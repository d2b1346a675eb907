// The C runtime's thread calls: creation and end, the per-thread word and
// the address of the thread id.
#include <platform/crt.h>
#include <cerrno>

#include "host/faults_internal.h"
#include "host/thread_table.h"
#include "os2/thread_start.h"

namespace crt {

using namespace platform;

namespace {

int begin_named_thread(thread_routine start, void* stack, unsigned stack_size, void* argument,
                       host_name name) {
  if (start == nullptr || stack != nullptr) {
    errno = crt::err::inval;
    return -1;
  }
  if (faults::consume_fault(faults::fault::thread_creation)) {
    errno = crt::err::again;
    return -1;
  }
  return start_thread(start, stack_size, argument, name);
}

}  // namespace

int begin_thread(thread_routine start, void* stack, unsigned stack_size, void* argument) {
  return begin_named_thread(start, stack, stack_size, argument, host_name::after_id);
}

int begin_helper_thread(thread_routine start, unsigned stack_size, void* argument) {
  return begin_named_thread(start, nullptr, stack_size, argument, host_name::inherited);
}

void end_thread() { end_calling_thread(); }

// The pointer slot and _gettid are inline in crt.h, over the thread's
// block.  The word and the id's address are handed to other threads (the
// word is stored into from outside), so they live in the never-freed record.
std::uint32_t* thread_word() { return &current_thread()->thread_word; }

std::uint32_t* threadid() { return &current_thread()->tid_word; }

}  // namespace crt
