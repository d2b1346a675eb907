// A thread's signal state from scratch: every action at its default,
// nothing blocked, nothing pending, the C-runtime catcher installed for every
// supported signal.  The first set-up in the process also looks for the
// socket-cancel procedure of the TCP/IP stack.
#include <atomic>
#include <cstdint>

#include <platform/crt.h>
#include <platform/os2.h>

#include "core/thread_record.h"
#include "signal/signal_state.h"

namespace tarnwell {

namespace {

constexpr const char SOCKET_MODULE[] = "SO32DLL";
constexpr const char SOCKET_CANCEL_PROCEDURE[] = "SO_CANCEL";
constexpr os2::ULONG BY_NAME = 0;
constexpr os2::ULONG FAILURE_NAME_LENGTH = 128;
constexpr std::int32_t NOT_SUPPORTED = crt::err::opnotsupp;

// 1 until the first set-up of the process has tried the look-up.
constinit std::atomic<std::uint32_t> so32dll_pending{1};

// Without the TCP/IP stack every failure is silent: socket calls then simply
// cannot be cut short, and the default entry says so to every caller.  The
// module stays loaded for the life of the process.
void look_up_socket_cancel() {
  char failure_name[FAILURE_NAME_LENGTH];
  os2::HMODULE module = 0;
  if (os2::DosLoadModule(failure_name, FAILURE_NAME_LENGTH, SOCKET_MODULE, &module) !=
          os2::NO_ERROR ||
      module == 0) {
    return;
  }
  os2::PFN procedure = nullptr;
  if (os2::DosQueryProcAddr(module, BY_NAME, SOCKET_CANCEL_PROCEDURE, &procedure) !=
          os2::NO_ERROR ||
      procedure == nullptr) {
    return;
  }
  socket_cancel_hook.store(reinterpret_cast<socket_cancel_fn>(procedure),
                           std::memory_order_release);
}

// The caller's record.  While a thread is being adopted its record is
// already in the slot, so this finds it without running the adoption again.
thread_record* record_of_caller() {
  thread_record* record = current_record();
  return record != nullptr ? record : self();
}

}  // namespace

std::int32_t socket_cancel_default(std::uint32_t) { return NOT_SUPPORTED; }

constinit std::atomic<socket_cancel_fn> socket_cancel_hook{socket_cancel_default};

void signal_state_init() {
  thread_record* record = record_of_caller();
  // The module look-up and the C runtime's signal calls below may leave
  // errno changed (a module not found, a signal the C runtime refuses).
  // This runs inside the first call of a thread, or of the process, whose
  // own result convention may say errno is untouched: what the set-up does
  // is no business of the caller's.
  int* const caller_errno = crt::errno_location();
  const int errno_before = *caller_errno;

  // Cleared before the look-up starts, so it is tried once per process.
  if (so32dll_pending.exchange(0, std::memory_order_acq_rel) != 0) look_up_socket_cancel();

  signal_state& state = record->signal_state;
  record->delivery_pending.store(0, std::memory_order_relaxed);
  state.blocked.store(0, std::memory_order_relaxed);
  state.pending.store(0, std::memory_order_relaxed);

  for (std::uint32_t sig = 0; sig <= SIGNAL_LIMIT; ++sig) {
    signal_action& action = state.actions[sig];
    store_handler(action, HANDLER_DEFAULT);
    action.mask = 0;
    action.flags = SA_BLOCK_UNTIL_ACK;
    // Installed again at every set-up; a refusal changes nothing here.
    if (signal_table[sig].supported == 1) crt::signal(static_cast<int>(sig), crt_signal_catcher);
  }
  *caller_errno = errno_before;
}

}  // namespace tarnwell

extern "C" void tarnwell_pthread_init(void) { tarnwell::signal_state_init(); }
