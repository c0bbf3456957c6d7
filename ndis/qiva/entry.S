/* The driver's device header and every entry point that outside code reaches: the DOS strategy
 * and interrupt entries, the NDIS entry points that protocols far-call, the timer and hardware
 * interrupt handlers and the statistics refresh entry. Each one switches to a stack in the
 * driver's segment (SS = DS = ES = CS, as the C code assumes) unless it already runs on one, and
 * gives the caller back every register but the result. */
#include "ndis/rm16/rm16.inc"
#include "standards/ndis2.h"

#define IRQ_STACK_SIZE 7168
#define IC_STACK_SIZE 5120
#define TIMER_STACK_SIZE 1024

    .code16

/* ---------------------------------------------------------------- device header */
    device_header 0xC000            /* character device, IOCTL supported */
    .fill 8, 1, 0                   /* the instance name, set by INIT */

    .section .text.entry, "ax"

/* ---------------------------------------------------------------- DOS entries */
    dos_strategy

/* INIT runs on a stack of its own in the initialisation part, every other request on the
 * resident request stack. */
interrupt_entry:
    dos_enter
    les request_offset, %bx
    movb %es:2(%bx), %cl            /* command code */
    movw %ax, %es
    movw %ax, %ss
    movl $request_stack_top, %esp
    testb %cl, %cl
    jnz 1f
    movl $init_stack_top, %esp
1:  sti
    cld
    pushw request_segment
    pushw request_offset
    testb %cl, %cl
    jnz 2f
    calll driver_init
    jmp 3f
2:  calll dos_request
3:  dos_leave

/* ---------------------------------------------------------------- NDIS entries
 * Far calls from protocols; the C function gets a far pointer to the parameters. */
    ndis_entry system_request_entry, system_request, NDIS_ARGS_SYSTEM_REQUEST, api_stack_top
    ndis_entry general_requests_entry, general_requests, NDIS_ARGS_GENERAL_REQUESTS, api_stack_top
    ndis_entry transmit_chain_entry, transmit_chain, NDIS_ARGS_TRANSMIT_CHAIN, api_stack_top
    ndis_entry transfer_data_entry, transfer_data, NDIS_ARGS_TRANSFER_DATA, api_stack_top
    ndis_entry indication_on_entry, indication_on, NDIS_ARGS_INDICATION_ON, api_stack_top
    ndis_entry indication_off_entry, indication_off, NDIS_ARGS_INDICATION_OFF, api_stack_top

    .globl receive_release_entry
receive_release_entry:              /* frames are never indicated with ReceiveChain */
    movw $0x0009, %ax                /* NDIS_NOT_SUPPORTED */
    lret $NDIS_ARGS_RECEIVE_RELEASE

/* Statistics refresh: the counters are kept current, so there is nothing to refresh. */
    .globl refresh_entry
refresh_entry:
    pushfw
    pushal
    pushw %ds
    pushw %es
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    popw %es
    popw %ds
    popal
    popfw
    lret

/* ---------------------------------------------------------------- timer interrupt
 * The previous handler runs first; the link check then runs on the timer stack with interrupts
 * enabled, never nested within itself. */
    .globl timer_entry
timer_entry:
    pushfw
    lcall *%cs:old_timer_vector
    cmpb $0, %cs:timer_active
    jne 9f
    movb $1, %cs:timer_active
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    to_stack timer_stack_top
    movw %ax, %ds
    movw %ax, %es
    sti
    cld
    calll timer_tick
    cli
    /* After a reset that no adapter interrupt followed, the adapter handler's work runs here, on
     * the interrupt stack and marked as the adapter handler so that an interrupt of another
     * device on the line meanwhile goes to the previous handler. */
    cmpb $0, irq_active
    jne 6f
    calll timer_service_wanted
    testb %al, %al
    jz 6f
    movb $1, irq_active
    to_stack irq_stack_top
    calll timer_service
    cli
    calll ic_wanted
    movb %al, ic_now
    back_from_stack
    movb $0, irq_active
    cmpb $0, ic_now
    je 6f
    to_stack ic_stack_top
    calll ic_call
    cli
    back_from_stack
    movb $0, in_ic
6:  back_from_stack
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    movb $0, %cs:timer_active
9:  iret

/* ---------------------------------------------------------------- adapter interrupt
 * isr_main claims and serves the interrupt on the interrupt stack and tells whether it was
 * someone else's; IndicationComplete, when owed, is called on a stack of its own after the
 * handler has left its stack. Interrupts that were not the adapter's, and interrupts that come
 * while the handler is busy, go to the previous handler of the vector. */
    .globl irq_entry
irq_entry:
    cmpb $0, %cs:irq_active
    jne 8f
    movb $1, %cs:irq_active
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    to_stack irq_stack_top
    movw %ax, %ds
    movw %ax, %es
    cld
    calll isr_main
    cli
    movb %al, pass_on
    calll ic_wanted
    movb %al, ic_now
    back_from_stack
    movb $0, irq_active
    /* IndicationComplete, at most once per run and never nested in itself */
    cmpb $0, ic_now
    je 7f
    to_stack ic_stack_top
    calll ic_call
    cli
    back_from_stack
    movb $0, in_ic
7:  cmpb $0, pass_on
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    je 9f
8:  movb $0, %cs:pass_on
    pushfw
    lcall *%cs:old_irq_vector
9:  iret

    .section .data
    dos_entry_data
    .globl old_timer_vector, old_irq_vector, in_ic
old_timer_vector: .long 0
old_irq_vector:   .long 0
timer_active:    .byte 0
irq_active:      .byte 0
pass_on:         .byte 0
in_ic:           .byte 0
ic_now:          .byte 0

/* Resident stacks: DOS requests after initialisation, NDIS calls from outside, and the three
 * the handlers switch to (the adapter interrupt, IndicationComplete, the timer), each the size a
 * protocol called from it may need. */
    .section .stack, "aw", @nobits
    .balign 16
    .skip 384
request_stack_top:
    .skip 1024
api_stack_top:
    .skip TIMER_STACK_SIZE
timer_stack_top:
    .skip IRQ_STACK_SIZE
irq_stack_top:
    .skip IC_STACK_SIZE
ic_stack_top:

/* Initialisation's own stack, given up with the rest of the initialisation part. */
    .section .init.stack, "aw", @nobits
    .balign 16
    .globl init_stack_top
    .skip 512
init_stack_top:

