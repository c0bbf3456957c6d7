/* The hardware interrupt handler of the sample driver: switches to a stack of its own in the
 * driver's segment, lets `sample_irq` look at the controller, and passes an interrupt that was
 * not the controller's on to the handler that had the vector before. */
    .code16
    .text
    .globl sample_isr
sample_isr:
    pushal
    pushw %ds
    pushw %es
    movw %ss, %cs:isr_ss
    movl %esp, %cs:isr_esp
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movl $isr_stack_top, %esp
    cld
    calll sample_irq
    movw %cs:isr_ss, %ss
    movl %cs:isr_esp, %esp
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
isr_ss:  .word 0
isr_esp: .long 0

    .section .stack, "aw", @nobits
    .balign 16
    .skip 512
isr_stack_top:
