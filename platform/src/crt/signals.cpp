// The C runtime's process-wide signals on the host: its own signal call with
// acknowledgment, delivery of process signals on thread 1, and deferral
// inside must-complete sections.
//
// Which thread takes a signal.  The host may interrupt any thread that does
// not block a process-directed signal.  A signal is taken where it lands
// when it was aimed at that thread: sent with tgkill (that includes our own
// forwarding below and the host's raise), fired by the thread's own alarm
// timer, or raised by the processor for an instruction of that thread.
// Anything else was sent to the process (kill from another process or from
// _kill, SIGCHLD, a SIGPIPE the host raised for a write) and is forwarded to
// thread 1, where it stays pending while thread 1 holds it back.  Only when
// thread 1 has ended is such a signal taken where it landed.
//
// Holding back.  A caught signal stays held back for the thread that caught
// it until that thread acknowledges it: the handler's return leaves it in
// the host mask it restores.  The host mask does the holding for every
// signal but the processor's own (see signal_numbers.h); those are kept
// unblocked and a held-back instance is deferred by hand.
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>

#include "crt/signal_state.h"
#include "crt/socket_waits.h"
#include "host/signal_numbers.h"
#include "host/thread_table.h"

namespace platform {

constinit thread_local crt_thread_signals this_thread_crt_signals
    __attribute__((tls_model("initial-exec")));

namespace {

// Handler values below this are the C runtime's special values (0, 1, 4 and
// room for more), never code addresses; the crt entry refuses the rest.
constexpr std::uintptr_t first_handler_address = 16;

// The C runtime's handlers are process-wide.  Zero is SIG_DFL, so the table
// starts out right without any initialisation.
std::atomic<crt::signal_handler> crt_handlers[crt::sig::count];

bool is_handler_function(crt::signal_handler handler) {
  return reinterpret_cast<std::uintptr_t>(handler) >= first_handler_address;
}

bool on_initial_thread() { return syscall(SYS_gettid) == getpid(); }

bool inside_must_complete() { return must_complete_depth() != 0; }

// True when the signal was meant for the thread it interrupted (see the
// comment at the top).
bool aimed_at_this_thread(int host_sig, const siginfo_t* info) {
  // A timer signal comes from a thread's own C runtime alarm: the platform
  // makes no process-wide timers.
  if (info->si_code == SI_TKILL || info->si_code == SI_TIMER) return true;
  if (info->si_code <= 0) return false;  // kill, sigqueue, timers, queues
  switch (host_sig) {
    case SIGILL:
    case SIGTRAP:
    case SIGFPE:
    case SIGBUS:
    case SIGSEGV:
    case SIGSYS:
      return true;  // raised for one of this thread's instructions
    default:
      return false;  // SIGCHLD and other kernel senders
  }
}

// False when thread 1 has ended (or, in a child of fork, was left behind):
// the signal is then taken where it landed.
bool forward_to_initial_thread(int host_sig) {
  platform_thread* first = find_thread(os2::INITIAL_THREAD_ID);
  if (first != nullptr) return signal_thread(first, host_sig);
  // The platform has not met thread 1 yet; the host's initial thread has
  // the process's own id.
  const pid_t process = getpid();
  return syscall(SYS_tgkill, process, process, host_sig) == 0;
}

int lowest_signal_in(std::uint32_t set) { return __builtin_ctz(set) + 1; }

// Takes the C runtime action for a signal the thread is free to take now.
void run_crt_action(int crt_sig, int host_sig) {
  const crt::signal_handler handler = installed_crt_handler(crt_sig);
  if (handler == crt::sig_ign) return;
  if (!is_handler_function(handler)) {
    take_host_default_action(host_sig);
    return;
  }
  this_thread_crt_signals.unacknowledged.fetch_or(crt_signal_bit(crt_sig));
  handler(crt_sig);
}

void on_host_signal(int host_sig, siginfo_t* info, void* raw_context) {
  const int saved_errno = errno;
  auto* context = static_cast<ucontext_t*>(raw_context);
  take_crt_signal(host_sig, info, context);
  // The action may have cancelled the blocking call this signal
  // interrupted (the catcher of the thread library does).
  leave_cancelled_window(context);
  errno = saved_errno;
}

// Makes the host disposition of a non-processor signal match the table.
// Lock-free, so that a handler may install handlers: whoever changed the
// table last has its disposition applied, because every installer applies
// again while the table moved under it.
void apply_host_disposition(int crt_sig) {
  const int host_sig = host_signal_of(crt_sig);
  crt::signal_handler wanted;
  do {
    wanted = crt_handlers[crt_sig].load();
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (wanted == crt::sig_ign) {
      action.sa_handler = SIG_IGN;
    } else if (wanted == crt::sig_dfl) {
      action.sa_handler = SIG_DFL;
    } else {
      // No SA_RESTART: a blocking call that a signal interrupts ends with
      // EINTR, which is how the thread library learns about it.
      action.sa_sigaction = on_host_signal;
      action.sa_flags = SA_SIGINFO;
    }
    sigaction(host_sig, &action, nullptr);
  } while (crt_handlers[crt_sig].load() != wanted);
}

}  // namespace

void acknowledge_crt_signal(int crt_sig) {
  crt_thread_signals& self = this_thread_crt_signals;
  const std::uint32_t before = self.held_back();
  self.unacknowledged.fetch_and(~crt_signal_bit(crt_sig));
  follow_held_back_change(before, self.held_back());
  run_deferred_signals_if_possible();
}

crt::signal_handler installed_crt_handler(int crt_sig) { return crt_handlers[crt_sig].load(); }

void follow_held_back_change(ucontext_t* context, std::uint32_t before, std::uint32_t after) {
  std::uint32_t changed = (before ^ after) & CRT_HOST_HELD_SIGNALS;
  while (changed != 0) {
    const int crt_sig = lowest_signal_in(changed);
    changed &= changed - 1;
    if ((after & crt_signal_bit(crt_sig)) != 0) {
      sigaddset(&context->uc_sigmask, host_signal_of(crt_sig));
    } else {
      sigdelset(&context->uc_sigmask, host_signal_of(crt_sig));
    }
  }
}

void take_host_default_action(int host_sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(host_sig, &action, nullptr);
  syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), host_sig);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, host_sig);
  // Unblocked last, so the pending instance meets the default disposition.
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
}

void take_crt_signal(int host_sig, siginfo_t* info, ucontext_t* context) {
  const int crt_sig = crt_signal_of(host_sig);
  if (crt_sig == 0) return;
  if (!aimed_at_this_thread(host_sig, info) && !on_initial_thread() &&
      forward_to_initial_thread(host_sig)) {
    return;
  }
  crt_thread_signals& self = this_thread_crt_signals;
  const std::uint32_t bit = crt_signal_bit(crt_sig);
  const std::uint32_t before = self.held_back();
  // Held back here means either a processor signal (the host mask cannot
  // hold it) or one that arrived just before the host mask caught up.
  if ((before & bit) != 0 || inside_must_complete()) {
    self.deferred.fetch_or(bit);
    // Held back by the mask alone, it runs when the mask lets it go; inside
    // a section, the outermost exit must look.
    if (inside_must_complete()) hold_off_until_must_complete_exit();
  } else {
    run_crt_action(crt_sig, host_sig);
  }
  follow_held_back_change(context, before, self.held_back());
}

void take_crt_fault_signal(int crt_sig, int host_sig) {
  const crt::signal_handler handler = installed_crt_handler(crt_sig);
  if (is_handler_function(handler)) {
    this_thread_crt_signals.unacknowledged.fetch_or(crt_signal_bit(crt_sig));
    handler(crt_sig);
  }
  take_host_default_action(host_sig);
}

void run_deferred_signals_if_possible() {
  crt_thread_signals& self = this_thread_crt_signals;
  if (inside_must_complete()) {
    // Whatever became free to run inside the section runs at its exit.
    if (self.deferred.load() != 0) hold_off_until_must_complete_exit();
    return;
  }
  for (;;) {
    const std::uint32_t before = self.held_back();
    const std::uint32_t ready =
        self.deferred.load() & ~self.masked.load() & ~self.unacknowledged.load();
    if (ready == 0) return;
    const int crt_sig = lowest_signal_in(ready);
    const std::uint32_t bit = crt_signal_bit(crt_sig);
    // A handler on this thread may have taken it meanwhile.
    if ((self.deferred.fetch_and(~bit) & bit) == 0) continue;
    run_crt_action(crt_sig, host_signal_of(crt_sig));
    follow_held_back_change(before, self.held_back());
  }
}

void run_deferred_crt_signals() { run_deferred_signals_if_possible(); }

// The table is process-wide, and the thread library installs its catcher
// again on every new thread: a handler that is already in the table changes
// nothing on the host.  Whoever put it there has applied it, or is still
// applying it and goes round again should the table move under it.
crt::signal_handler set_crt_handler(int crt_sig, crt::signal_handler handler) {
  const crt::signal_handler previous = crt_handlers[crt_sig].exchange(handler);
  if ((CRT_PROCESSOR_SIGNALS & crt_signal_bit(crt_sig)) != 0) {
    // The fault dispatcher stays installed for good and reads the table.
    install_processor_fault_dispatcher();
    ensure_fault_stack();
  } else if (previous != handler) {
    apply_host_disposition(crt_sig);
  }
  return previous;
}

}  // namespace platform
