/* Device header and the two entry points of a plain DOS device driver written in C for real mode.
 *
 * The interrupt entry moves onto the driver's own stack, calls `driver_interrupt(farptr request)`
 * with the request header, and gives the caller back every register.
 *
 * Defines: DEVICE_NAME (8 characters, quoted), DEVICE_ATTRIBUTES (default a character device),
 * STACK_SIZE. */
#include "ndis/rm16/rm16.inc"

#ifndef DEVICE_ATTRIBUTES
#define DEVICE_ATTRIBUTES 0x8000
#endif
#ifndef STACK_SIZE
#define STACK_SIZE 2048
#endif

    .code16
    device_header DEVICE_ATTRIBUTES
    .ascii DEVICE_NAME

    .section .text.entry, "ax"
    dos_strategy

interrupt_entry:
    dos_enter
    movw %ax, %ss
    movl $stack_top, %esp
    sti
    cld
    pushw request_segment
    pushw request_offset
    calll driver_interrupt
    addl $4, %esp
    dos_leave

    .section .data
    dos_entry_data

    .section .stack, "aw", @nobits
    .balign 16
    .skip STACK_SIZE
stack_top:
