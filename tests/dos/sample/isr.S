/* The hardware interrupt handler of the sample driver: switches to a stack of its own in the
 * driver's segment, lets `sample_irq` look at the controller, and passes an interrupt that was
 * not the controller's on to the handler that had the vector before. */
#include "ndis/rm16/rm16.inc"

    .code16
    .text
    .globl sample_isr
sample_isr:
    pushal
    pushw %ds
    pushw %es
    to_stack isr_stack_top
    movw %ax, %ds
    movw %ax, %es
    cld
    calll sample_irq
    back_from_stack
    testl %eax, %eax
    jz 1f
    popw %es
    popw %ds
    popal
    iret
1:  popw %es
    popw %ds
    popal
    ljmpw *%cs:sample_old_vector

    .data
    .globl sample_old_vector
sample_old_vector: .long 0

    .section .stack, "aw", @nobits
    .balign 16
    .skip 512
isr_stack_top:
