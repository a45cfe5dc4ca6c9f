/*
 * SorviCaptureGuardedCall(pending, method, self, a, b) calls
 * method(self, a, b) and returns what it returns, in a frame whose
 * exception handler is SorviCaptureGuardHandler (wrapper.cpp). An exception
 * that leaves the real method passes that frame while the system looks for
 * whoever takes it: the handler writes the call's line from `pending` and
 * lets the search go on, so the exception reaches the caller unchanged and
 * the process lives or dies as it would. Nothing else is done in between:
 * the handler takes no part in the unwinding that follows.
 *
 * The handler finds `pending` beside the frame: on x64 at 32 bytes above
 * the frame's stack pointer, on x86 right after the handler's registration
 * (kPendingOffset in wrapper.cpp).
 */

#if defined(__x86_64__)

        .text
        .p2align 4
        .globl SorviCaptureGuardedCall
        .def SorviCaptureGuardedCall; .scl 2; .type 32; .endef
/* rcx: pending, rdx: method, r8: self, r9: a, [rsp+40]: b. The methods
   guarded take at most two arguments, both in registers. */
SorviCaptureGuardedCall:
        .seh_proc SorviCaptureGuardedCall
        .seh_handler SorviCaptureGuardHandler, @except
        /* Shadow space, `pending` and alignment: the call finds the stack
           16-byte aligned. */
        sub $56, %rsp
        .seh_stackalloc 56
        .seh_endprologue
        mov %rcx, 32(%rsp)
        mov %rdx, %rax
        mov %r8, %rcx
        mov %r9, %rdx
        mov 96(%rsp), %r8
        call *%rax
        nop
        add $56, %rsp
        ret
        .seh_endproc

#elif defined(__i386__)

        .text
        .p2align 4
        .globl _SorviCaptureGuardedCall
        .def _SorviCaptureGuardedCall; .scl 2; .type 32; .endef
/* cdecl: pending at 8(%ebp), method 12, self 16, a 20, b 24. The method is
   __stdcall and pops what it takes, however many words that is: the stack
   is put back from %ebp. */
_SorviCaptureGuardedCall:
        .cfi_startproc
        push %ebp
        .cfi_def_cfa_offset 8
        .cfi_offset %ebp, -8
        mov %esp, %ebp
        .cfi_def_cfa_register %ebp
        /* The registration on the thread's chain: the next one, the
           handler, and `pending` after them. */
        pushl 8(%ebp)
        pushl $_SorviCaptureGuardHandler
        pushl %fs:0
        mov %esp, %fs:0
        pushl 24(%ebp)
        pushl 20(%ebp)
        pushl 16(%ebp)
        call *12(%ebp)
        lea -12(%ebp), %esp
        popl %fs:0
        leave
        .cfi_restore %ebp
        .cfi_def_cfa %esp, 4
        ret
        .cfi_endproc

#else
#error "the guarded call exists for x86 and x64 only"
#endif
