// The cancellation window on i386 (cancel_window.h).  All eight arguments
// are on the stack; the four callee-saved registers that the system call
// convention takes are saved before the window opens, so cancel_window_exit
// restores them on the same path as the call's end.
#include "host/cancel_window.h"

        .text
        .globl  cancellable_syscall
        .hidden cancellable_syscall
        .type   cancellable_syscall, @function
        .globl  cancel_window_begin, cancel_window_syscall, cancel_window_end, cancel_window_exit
        .hidden cancel_window_begin, cancel_window_syscall, cancel_window_end, cancel_window_exit
cancellable_syscall:
        pushl   %ebp
        pushl   %edi
        pushl   %esi
        pushl   %ebx
cancel_window_begin:
        movl    20(%esp), %eax
        movl    (%eax), %eax
        andl    $CANCEL_WINDOW_STAGE_MASK, %eax
        cmpl    $CANCEL_WINDOW_CANCELLED, %eax
        je      cancel_window_exit
        movl    24(%esp), %eax
        movl    28(%esp), %ebx
        movl    32(%esp), %ecx
        movl    36(%esp), %edx
        movl    40(%esp), %esi
        movl    44(%esp), %edi
        movl    48(%esp), %ebp
cancel_window_syscall:
        int     $0x80
cancel_window_end:
        popl    %ebx
        popl    %esi
        popl    %edi
        popl    %ebp
        ret
cancel_window_exit:
        movl    $-4, %eax
        jmp     cancel_window_end
        .size   cancellable_syscall, . - cancellable_syscall

        .section .note.GNU-stack, "", @progbits
