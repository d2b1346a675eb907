// The C runtime heap.  Each call is a busy section: a thread stopped or
// killed while it holds the host heap's lock would hang every later
// allocation of the process.
#include <cerrno>
#include <cstdlib>

#include <platform/crt.h>

#include "faults_internal.h"
#include "internal_lock.h"

namespace crt {

using namespace platform;

void* malloc(std::size_t size) {
  if (faults::consume_fault(faults::fault::allocation)) {
    errno = crt::err::nomem;
    return nullptr;
  }
  busy_section busy;
  return ::malloc(size);
}

void free(void* block) {
  if (block == nullptr) return;
  busy_section busy;
  ::free(block);
}

}  // namespace crt
