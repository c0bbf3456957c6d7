/* NDIS entry points and the binding they share with the data path. */
#ifndef QIVA_NDIS_H
#define QIVA_NDIS_H

#include "ndis/qiva/qiva.h"

/* The bound protocol: its data segment and a copy of its lower dispatch table. */
struct lower_dispatch {
    farptr back;
    uint32_t interface_flags;
    farptr request_confirm, transmit_confirm, receive_lookahead, indication_complete, receive_chain, status;
} __attribute__((packed));

struct binding {
    uint16_t ds;
    struct lower_dispatch dispatch;
};
extern struct binding binding;
extern int16_t indication_nesting;

void receive_interrupts(struct adapter* a, int on);

/* Called by the entry thunks with a far pointer to the caller's parameters. */
uint16_t system_request(farptr params);
uint16_t general_requests(farptr params);
uint16_t transmit_chain(farptr params);
uint16_t transfer_data(farptr params);
uint16_t indication_on(farptr params);
uint16_t indication_off(farptr params);
void timer_tick(void);
/* The adapter interrupt: 1 when it was not the adapter's and goes to the previous handler. */
uint8_t isr_main(void);
uint8_t ic_wanted(void);
void ic_call(void);
/* The handler's work run from the timer handler after a reset that no adapter interrupt followed. */
uint8_t timer_service_wanted(void);
void timer_service(void);
/* The soft reset of ResetMAC and the Interrupt request, the rings lined up again after it. */
void reset_controller(struct adapter* a);

#endif
