// The cancellation window: a blocking host system call that a cancel can
// end before it starts, while it waits, but never after it has completed.
//
// cancellable_syscall looks at the caller's call word and, unless the call
// is cancelled, makes the system call.  Its instructions from
// cancel_window_begin up to cancel_window_end (the instruction right after
// the system call) form the window.  A handler of a signal that lands there
// while the call is cancelled moves the thread to cancel_window_exit, which
// answers -EINTR without making the call: a cancel that comes after the
// word was looked at, but before the kernel has started the call, is not
// lost.  A call that the kernel restarts after a handler is rewound to the
// system call instruction, inside the window, so a cancel met there ends it
// too.  A call that has completed has left the window, and keeps its
// result.
#pragma once

// Shared with the assembly: the low bits of the call word that say where
// the call stands (socket_waits.cpp), and the pattern of a call that was
// cancelled while under way.
#define CANCEL_WINDOW_STAGE_MASK 7
#define CANCEL_WINDOW_CANCELLED 6

#ifndef __ASSEMBLER__

#include <ucontext.h>

#include <cstdint>

extern "C" {
// The system call number and up to six arguments, answered as the kernel
// answers: the result, or minus the host's error number.  call_word points
// at the low 32 bits of the calling thread's call word.
long cancellable_syscall(const volatile std::uint32_t* call_word, long number, long a1, long a2,
                         long a3, long a4, long a5, long a6);
extern const char cancel_window_begin[];
extern const char cancel_window_syscall[];
extern const char cancel_window_end[];
extern const char cancel_window_exit[];
}

namespace platform {

// The interrupted instruction of a signal's context, and a way to move it.
inline std::uintptr_t interrupted_at(const ucontext_t* context) {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<std::uintptr_t>(context->uc_mcontext.gregs[REG_EIP]);
#else
#error "no cancellation window for this processor"
#endif
}

inline void resume_at(ucontext_t* context, const char* where) {
#if defined(__x86_64__)
  context->uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(where);
#else
  context->uc_mcontext.gregs[REG_EIP] = reinterpret_cast<greg_t>(where);
#endif
}

// What the interrupted system call answered, for a context that stands
// right after it.
inline long syscall_answer(const ucontext_t* context) {
#if defined(__x86_64__)
  return static_cast<long>(context->uc_mcontext.gregs[REG_RAX]);
#else
  return static_cast<long>(context->uc_mcontext.gregs[REG_EAX]);
#endif
}

inline bool inside_cancel_window(std::uintptr_t at) {
  return at >= reinterpret_cast<std::uintptr_t>(cancel_window_begin) &&
         at < reinterpret_cast<std::uintptr_t>(cancel_window_end);
}

}  // namespace platform

#endif
