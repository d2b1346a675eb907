// The C runtime signal emulation's per-thread state and the pieces that the
// signal, mask and exception units share.  Everything here is safe in a
// signal handler unless it says otherwise.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "crt/signals.h"

namespace platform {

// Kept in the thread's own TLS block rather than in platform_thread, so that
// a signal caught on a thread the platform has never met still finds it
// without allocating.  All sets use the C runtime's numbering.
struct crt_thread_signals {
  // Held back by the C runtime's signal-mask call.
  std::atomic<std::uint32_t> masked;
  // Caught and not yet acknowledged with signal(sig, sig_ack).
  std::atomic<std::uint32_t> unacknowledged;
  // Arrived while the thread could not take them (inside a must-complete
  // section, or held back where the host mask cannot hold): they run once
  // the thread can.
  std::atomic<std::uint32_t> deferred;

  std::uint32_t held_back() const {
    return masked.load() | unacknowledged.load() | deferred.load();
  }
};

// initial-exec: a handler reads it with one instruction and never enters
// the dynamic loader.
extern constinit thread_local crt_thread_signals this_thread_crt_signals
    __attribute__((tls_model("initial-exec")));

// Makes the calling thread's host mask follow a change of its held-back set
// from `before` to `after`.  Only the signals that changed are touched, so
// anything the host code blocked on its own stays as it was.
void follow_held_back_change(std::uint32_t before, std::uint32_t after);
// The same for the mask that a signal handler's return restores.
void follow_held_back_change(ucontext_t* context, std::uint32_t before, std::uint32_t after);

// Runs, on the calling thread, every deferred signal it can take now (none
// while it is inside a must-complete section), lowest number first.
void run_deferred_signals_if_possible();

// The C runtime's handling of a host signal that no processor fault made:
// delivery on thread 1, holding back, deferral, the handler or the default.
void take_crt_signal(int host_sig, siginfo_t* info, ucontext_t* context);

// The C runtime signal raised for a processor fault that no exception
// handler took: its handler runs at once on the faulting thread, whatever is
// held back; the process then ends as the host's default action would end
// it, since the faulting instruction cannot be resumed.
void take_crt_fault_signal(int crt_sig, int host_sig);

// Ends the process (or whatever the host's default for host_sig does) as if
// the signal had arrived with no handler installed.
void take_host_default_action(int host_sig);

// Installs the processor-fault dispatcher for SIGILL, SIGFPE, SIGBUS and
// SIGSEGV once per process.  Defined by the exceptions unit.
void install_processor_fault_dispatcher();
// Gives the calling thread an alternate signal stack for fault handling
// unless it already has one (fault_stack.cpp).  Not for signal handlers.
void ensure_fault_stack();
// For threads the platform starts: the share of the stack that their fault
// stack takes at the stack's low end, 0 when it has a mapping instead; each
// stack size, noted before the host is asked for a stack of that size; and,
// first thing on the new thread, the area made its fault stack for
// ensure_fault_stack, given the size its stack was asked with.
std::size_t stack_end_fault_stack_size();
void note_started_stack_size(std::size_t stack_size);
void place_fault_stack_at_stack_end(std::size_t stack_size);

}  // namespace platform
