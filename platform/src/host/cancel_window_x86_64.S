// The cancellation window on x86-64 (cancel_window.h).  Arguments:
// rdi the call word, rsi the system call number, rdx rcx r8 r9 and two
// stack words the six arguments.  Nothing is pushed inside the window, so
// cancel_window_exit returns from wherever the window was left.
#include "host/cancel_window.h"

        .text
        .globl  cancellable_syscall
        .hidden cancellable_syscall
        .type   cancellable_syscall, @function
        .globl  cancel_window_begin, cancel_window_syscall, cancel_window_end, cancel_window_exit
        .hidden cancel_window_begin, cancel_window_syscall, cancel_window_end, cancel_window_exit
cancellable_syscall:
cancel_window_begin:
        movl    (%rdi), %eax
        andl    $CANCEL_WINDOW_STAGE_MASK, %eax
        cmpl    $CANCEL_WINDOW_CANCELLED, %eax
        je      cancel_window_exit
        movq    %rsi, %rax
        movq    %rdx, %rdi
        movq    %rcx, %rsi
        movq    %r8, %rdx
        movq    %r9, %r10
        movq    8(%rsp), %r8
        movq    16(%rsp), %r9
cancel_window_syscall:
        syscall
cancel_window_end:
        ret
cancel_window_exit:
        movq    $-4, %rax
        ret
        .size   cancellable_syscall, . - cancellable_syscall

        .section .note.GNU-stack, "", @progbits
