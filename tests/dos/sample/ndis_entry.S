/* The sample NDIS module's entries: each far-called by a protocol (or the protocol manager's
 * caller), run on the module's stack, and its call into the protocol's entries. */
#include "ndis/rm16/rm16.inc"
#include "standards/ndis2.h"

    .code16
    .text
    ndis_entry ndis_system_request, sample_ndis_system_request, NDIS_ARGS_SYSTEM_REQUEST, ndis_stack_top
    ndis_entry ndis_general_requests, sample_ndis_general_requests, NDIS_ARGS_GENERAL_REQUESTS, ndis_stack_top
    ndis_entry ndis_transmit_chain, sample_ndis_transmit_chain, NDIS_ARGS_TRANSMIT_CHAIN, ndis_stack_top
    ndis_entry ndis_transfer_data, sample_ndis_transfer_data, NDIS_ARGS_TRANSFER_DATA, ndis_stack_top
    ndis_entry ndis_receive_release, sample_ndis_receive_release, NDIS_ARGS_RECEIVE_RELEASE, ndis_stack_top
    ndis_entry ndis_indication_on, sample_ndis_indication_on, NDIS_ARGS_INDICATION_ON, ndis_stack_top
    ndis_entry ndis_indication_off, sample_ndis_indication_off, NDIS_ARGS_INDICATION_OFF, ndis_stack_top
    call_pascal call_pascal

/* Everything the module keeps, its stack too, lies below the resident end. */
    .data
    .balign 16
    .skip 2048
ndis_stack_top:
