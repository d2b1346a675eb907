// The C runtime's handle table: one 32-bit flag word per handle, for the
// handles below HANDLE_LIMIT, as a real C runtime sizes its table.
#include <unistd.h>

#include <platform/crt.h>

#include "crt_handles.h"
#include "faults_internal.h"
#include "host_errors.h"

namespace platform {
namespace {

std::uint32_t handle_flags[crt::HANDLE_LIMIT];

bool in_table(int handle) { return handle >= 0 && handle < crt::HANDLE_LIMIT; }

}  // namespace

bool handle_is_socket(int handle) {
  if (!in_table(handle)) return false;
  const std::uint32_t flags = __atomic_load_n(&handle_flags[handle], __ATOMIC_RELAXED);
  return (flags & crt::HANDLE_FLAG_SOCKET) != 0;
}

}  // namespace platform

namespace crt {

using namespace platform;

std::uint32_t* fd_init(int handle) {
  if (!in_table(handle) || faults::consume_fault(faults::fault::handle_table_entry)) {
    return nullptr;
  }
  return &handle_flags[handle];
}

int close(int handle) {
  if (in_table(handle)) __atomic_store_n(&handle_flags[handle], 0u, __ATOMIC_RELAXED);
  return ::close(handle) == 0 ? 0 : fail_with_host_errno();
}

}  // namespace crt
