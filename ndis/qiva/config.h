/* The instance's PROTOCOL.INI section. */
#ifndef QIVA_CONFIG_H
#define QIVA_CONFIG_H

#include "ndis/qiva/qiva.h"

/* 0 to go on, 7 when initialisation must fail (the messages are printed). */
uint16_t parse_protocol_ini(struct adapter* a, farptr image);

#endif
