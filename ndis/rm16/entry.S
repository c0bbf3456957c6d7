/* Device header and the two entry points of a DOS device driver written in C for real mode.
 *
 * DOS far-calls the strategy entry with ES:BX = the request header, then the interrupt entry. The
 * interrupt entry switches to the driver's own stack in its own segment (SS = DS = ES = CS, as
 * gcc's 16-bit code assumes), calls `driver_interrupt(offset, segment)` of the request header, and
 * restores everything on the way out.
 *
 * Defines: DEVICE_NAME (8 characters, quoted), DEVICE_ATTRIBUTES (default a character device). */
#ifndef DEVICE_ATTRIBUTES
#define DEVICE_ATTRIBUTES 0x8000
#endif
#ifndef STACK_SIZE
#define STACK_SIZE 2048
#endif

    .code16
    .section .header, "ax"
    .globl device_header
device_header:
    .long 0xFFFFFFFF                /* next driver: filled in by DOS */
    .word DEVICE_ATTRIBUTES
    .word strategy_entry
    .word interrupt_entry
    .ascii DEVICE_NAME

    .section .text.entry, "ax"
strategy_entry:
    movw %bx, %cs:request_offset
    movw %es, %cs:request_segment
    lret

interrupt_entry:
    pushfl
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    cli
    movw %ss, %cs:caller_ss
    movl %esp, %cs:caller_esp
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movl $stack_top, %esp
    sti
    cld
    movzwl request_segment, %edx
    movzwl request_offset, %eax
    pushl %edx
    pushl %eax
    calll driver_interrupt
    addl $8, %esp
    cli
    movw %cs:caller_ss, %ss
    movl %cs:caller_esp, %esp
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    popfl
    lret

    .section .data
request_offset:  .word 0
request_segment: .word 0
caller_ss:       .word 0
caller_esp:      .long 0

    .section .stack, "aw", @nobits
    .balign 16
    .skip STACK_SIZE
stack_top:
