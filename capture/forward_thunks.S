/*
 * One thunk per slot of the component's table, and the table of their
 * addresses (SorviCaptureThunks). A slot the capture does not record may
 * take any arguments, in registers and on the stack, which C++ cannot
 * declare: the thunk records the slot through SorviCaptureForward, which
 * returns the real object, puts that in the place of `this` and jumps to the
 * real object's same slot. The caller's arguments and stack stay as they
 * came, so the real method returns straight to the caller (and on x86 pops
 * what the caller pushed).
 *
 * SORVI_CERT_SLOT_COUNT comes from the contract (device/cert_contract.h)
 * through the build.
 */

        .altmacro

#if defined(__x86_64__)

        .text
        .p2align 4
        .def forward_common; .scl 3; .type 32; .endef
/* rax: the slot. rcx: the wrapper; rdx, r8, r9 and xmm0-3 may all be
   arguments, so they are kept across the recording call. */
forward_common:
        .seh_proc forward_common
        push %rcx
        .seh_pushreg %rcx
        push %rdx
        .seh_pushreg %rdx
        push %r8
        .seh_pushreg %r8
        push %r9
        .seh_pushreg %r9
        /* Shadow space, xmm0-3 and the slot; the call finds the stack
           16-byte aligned. */
        sub $104, %rsp
        .seh_stackalloc 104
        movaps %xmm0, 32(%rsp)
        .seh_savexmm %xmm0, 32
        movaps %xmm1, 48(%rsp)
        .seh_savexmm %xmm1, 48
        movaps %xmm2, 64(%rsp)
        .seh_savexmm %xmm2, 64
        movaps %xmm3, 80(%rsp)
        .seh_savexmm %xmm3, 80
        .seh_endprologue
        mov %rax, 96(%rsp)
        mov %rax, %rdx
        call SorviCaptureForward
        mov 96(%rsp), %r11
        movaps 32(%rsp), %xmm0
        movaps 48(%rsp), %xmm1
        movaps 64(%rsp), %xmm2
        movaps 80(%rsp), %xmm3
        add $104, %rsp
        pop %r9
        pop %r8
        pop %rdx
        pop %rcx
        /* rax and r11 carry no argument in this convention. */
        mov %rax, %rcx
        mov (%rcx), %rax
        jmp *(%rax,%r11,8)
        .seh_endproc

        .macro forward_thunk slot
forward_\slot:
        mov $\slot, %eax
        jmp forward_common
        .endm

        .macro thunk_entry slot
        .quad forward_\slot
        .endm

#define THUNK_TABLE SorviCaptureThunks

#elif defined(__i386__)

        .text
        .p2align 4
/* [esp]: the slot, pushed by the thunk; then the caller's return address,
   `this` and the arguments. eax, ecx and edx are kept too: nothing in
   __stdcall passes anything there, but a method may expect them as its
   caller left them. */
forward_common:
        push %eax
        push %ecx
        push %edx
        pushl 12(%esp)
        pushl 24(%esp)
        call _SorviCaptureForward
        add $8, %esp
        mov %eax, 20(%esp)
        mov (%eax), %eax
        mov 12(%esp), %ecx
        mov (%eax,%ecx,4), %eax
        /* The real method's address goes where the slot was: the ret below
           leaves the stack exactly as the caller made it. */
        mov %eax, 12(%esp)
        pop %edx
        pop %ecx
        pop %eax
        ret

        .macro forward_thunk slot
forward_\slot:
        push $\slot
        jmp forward_common
        .endm

        .macro thunk_entry slot
        .long forward_\slot
        .endm

#define THUNK_TABLE _SorviCaptureThunks

#else
#error "forward thunks exist for x86 and x64 only"
#endif

        .set slot, 0
        .rept SORVI_CERT_SLOT_COUNT
        forward_thunk %slot
        .set slot, slot + 1
        .endr

        .section .rdata,"dr"
        .p2align 3
        .globl THUNK_TABLE
THUNK_TABLE:
        .set slot, 0
        .rept SORVI_CERT_SLOT_COUNT
        thunk_entry %slot
        .set slot, slot + 1
        .endr
