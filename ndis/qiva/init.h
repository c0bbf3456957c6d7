/* Initialisation's steps, split by where their code lies in the image. */
#ifndef QIVA_INIT_H
#define QIVA_INIT_H

#include "ndis/qiva/qiva.h"

struct protman_request {
    uint16_t opcode;
    uint16_t status;
    farptr pointer1;
    farptr pointer2;
    uint16_t word1;
} __attribute__((packed));

extern char init_stack_top[];

/* Everything before the dynamic area: 0 to go on; 1 when failed before PROTMAN$ was opened, 2
 * when failed with it open (its handle in *protman). */
uint16_t init_early(struct adapter* a, uint16_t* protman);
int protman_request(uint16_t handle, struct protman_request* r);
void dos_close(uint16_t handle);
uint8_t dos_major(void);

#endif
