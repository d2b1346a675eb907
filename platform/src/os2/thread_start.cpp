// Host threads behind the C runtime's thread-creation call.
#include "os2/thread_start.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <platform/crt.h>

#include "crt/signal_state.h"
#include "host/busy_section.h"
#include "host/thread_control.h"
#include "host/thread_table.h"

namespace platform {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's red zones make every frame several times larger.
constexpr std::size_t smallest_stack = std::size_t{1} << 20;
#else
const std::size_t smallest_stack = static_cast<std::size_t>(PTHREAD_STACK_MIN);
#endif

// What the host keeps at the top of a thread's stack (its descriptor and
// the static TLS of every library loaded) and the frames that run before
// the routine, with room to spare.
constexpr std::size_t host_share_of_stack = std::size_t{16} * 1024;

// Growing a refused stack stops here; a thread that needs more than this for
// its TLS alone is refused.
constexpr std::size_t largest_grown_stack = std::size_t{8} << 20;

struct start_block {
  start_routine start;
  void* argument;
  platform_thread* record;
  host_name name;
  std::size_t stack_size;  // as the host was asked for it
};

void* thread_start(void* argument) {
  const start_block block = *static_cast<start_block*>(argument);
  free(argument);
  // Before the thread can be stopped: finding where its stack ends may ask
  // the host, which allocates (the first thread does, and every thread once
  // threads have asked for stacks of different sizes).
  place_fault_stack_at_stack_end(block.stack_size);
  platform_thread* self = block.record;
  adopt_reserved_record(self, block.name);
  // A suspension, kill or critical section that came while the thread was
  // starting is carried out before the routine runs.
  self->state.store(run_state::running);
  if (control_pending(self)) control_point(self);
  block.start(block.argument);
  // Returning lets the host end the thread; the end-of-thread hook marks
  // the record ended after the thread's last code has run.
  return nullptr;
}

}  // namespace

int start_thread(start_routine start, unsigned stack_size, void* argument, host_name name) {
  busy_section busy;
  platform_thread* record = reserve_thread_record();
  auto* block = static_cast<start_block*>(malloc(sizeof(start_block)));
  if (record == nullptr || block == nullptr) {
    free(block);
    if (record != nullptr) mark_ended(record);
    errno = crt::err::nomem;
    return -1;
  }
  *block = start_block{start, argument, record, name, 0};
  // The host puts the thread's static TLS blocks on its stack and refuses a
  // stack that cannot hold them with room to spare; how much that is depends
  // on the libraries loaded.  A small stack that the host refuses is grown
  // until it takes it: the thread gets more than it asked for, not a failure.
  // The routine gets the stack it asked for: the fault stack below it, the
  // host's thread descriptor and TLS, and the start frames above it come on
  // top.
  // Whole pages, so that the stack's top, where the host puts its thread
  // descriptor, is the end of a page.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t wanted = std::max<std::size_t>(stack_size, smallest_stack) +
                             stack_end_fault_stack_size() + host_share_of_stack;
  std::size_t size = (wanted + page - 1) / page * page;
  int failure = EINVAL;
  pthread_t thread;
  for (; failure == EINVAL && size <= largest_grown_stack; size *= 2) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, size);
    block->stack_size = size;
    note_started_stack_size(size);
    // Nobody joins host threads: DosWaitThread waits on the record instead.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    failure = pthread_create(&thread, &attributes, thread_start, block);
    pthread_attr_destroy(&attributes);
  }
  if (failure != 0) {
    free(block);
    mark_ended(record);
    errno = crt::err::again;
    return -1;
  }
  return static_cast<int>(record->tid);
}

void end_calling_thread() { pthread_exit(nullptr); }

}  // namespace platform
