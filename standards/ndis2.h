/* NDIS 2: the characteristics tables every module publishes, the dispatch tables, the request
 * layouts passed between modules, and the codes of the requests and answers the suite uses.
 *
 * Offsets are in bytes from the start of each table. Everything is little-endian; a far pointer is
 * four bytes, offset first. Code that reaches these tables in simulated memory reads and writes them
 * byte by byte at these offsets; the 16-bit driver lays its own tables out as the structures below,
 * checked against the same offsets. */
#ifndef QIV_STANDARDS_NDIS2_H
#define QIV_STANDARDS_NDIS2_H

#include "standards/layout_check.h"

/* ---------------------------------------------------------------- common characteristics */

#define NDIS_CC_SIZE 0x00u            /* word: the table's size */
#define NDIS_CC_NDIS_MAJOR 0x02u      /* byte each: the NDIS version the module speaks */
#define NDIS_CC_NDIS_MINOR 0x03u
#define NDIS_CC_RESERVED_04 0x04u     /* word */
#define NDIS_CC_MODULE_MAJOR 0x06u    /* byte each: the module's own version */
#define NDIS_CC_MODULE_MINOR 0x07u
#define NDIS_CC_FUNCTION_FLAGS 0x08u  /* dword: NDIS_BINDS_* */
#define NDIS_CC_MODULE_NAME 0x0Cu     /* 16 bytes, NUL-terminated */
#define NDIS_CC_UPPER_LEVEL 0x1Cu     /* byte each: the protocol level and interface type above and below */
#define NDIS_CC_UPPER_TYPE 0x1Du
#define NDIS_CC_LOWER_LEVEL 0x1Eu
#define NDIS_CC_LOWER_TYPE 0x1Fu
#define NDIS_CC_MODULE_ID 0x20u       /* word: given by the protocol manager */
#define NDIS_CC_MODULE_DS 0x22u       /* word: the data segment its entries want */
#define NDIS_CC_SYSTEM_REQUEST 0x24u  /* far pointers from here on */
#define NDIS_CC_SPECIFIC_CHARS 0x28u
#define NDIS_CC_SPECIFIC_STATUS 0x2Cu
#define NDIS_CC_UPPER_DISPATCH 0x30u
#define NDIS_CC_LOWER_DISPATCH 0x34u
#define NDIS_CC_RESERVED_38 0x38u     /* 8 bytes */
#define NDIS_CC_TABLE_SIZE 64u
#define NDIS_NAME_SIZE 16u            /* module names, type names, keywords: 15 characters and a NUL */

/* Function flags: at which boundary the module binds to others. */
#define NDIS_BINDS_UPPER 0x00000001ul
#define NDIS_BINDS_LOWER 0x00000002ul

/* Protocol levels and interface types of the upper and lower boundaries. */
#define NDIS_LEVEL_PHYSICAL 0u
#define NDIS_LEVEL_MAC 1u
#define NDIS_LEVEL_NETWORK 3u
#define NDIS_INTERFACE_MAC 1u

/* ---------------------------------------------------------------- MAC service-specific characteristics */

#define NDIS_SSC_SIZE 0x00u
#define NDIS_SSC_TYPE_NAME 0x02u          /* 16 bytes */
#define NDIS_SSC_ADDRESS_LENGTH 0x12u
#define NDIS_SSC_PERMANENT_ADDRESS 0x14u  /* 16 bytes */
#define NDIS_SSC_CURRENT_ADDRESS 0x24u    /* 16 bytes */
#define NDIS_SSC_FUNCTIONAL_ADDRESS 0x34u
#define NDIS_SSC_MULTICAST_LIST 0x38u     /* far pointer */
#define NDIS_SSC_LINK_SPEED 0x3Cu
#define NDIS_SSC_SERVICE_FLAGS 0x40u
#define NDIS_SSC_MAX_FRAME 0x44u
#define NDIS_SSC_TX_CAPACITY 0x46u
#define NDIS_SSC_TX_BLOCK 0x4Au
#define NDIS_SSC_RX_CAPACITY 0x4Cu
#define NDIS_SSC_RX_BLOCK 0x50u
#define NDIS_SSC_VENDOR_CODE 0x52u        /* 3 bytes */
#define NDIS_SSC_VENDOR_ADAPTER 0x55u
#define NDIS_SSC_DESCRIPTION 0x56u        /* far pointer */
#define NDIS_SSC_INTERRUPT_LEVEL 0x5Au
#define NDIS_SSC_TX_QUEUE_DEPTH 0x5Cu
#define NDIS_SSC_MAX_DATA_BLOCKS 0x5Eu
#define NDIS_SSC_RESERVED_60 0x60u
#define NDIS_SSC_TABLE_SIZE 100u
#define NDIS_ADDRESS_FIELD 16u            /* room of each address field */

/* ---------------------------------------------------------------- MAC service-specific status */

#define NDIS_SSS_SIZE 0x00u
#define NDIS_SSS_LAST_DIAGNOSTICS 0x02u
#define NDIS_SSS_MAC_STATUS 0x06u         /* dword: NDIS_MAC_* */
#define NDIS_SSS_PACKET_FILTER 0x0Au
#define NDIS_SSS_MEDIA_STATISTICS 0x0Cu   /* far pointer */
#define NDIS_SSS_LAST_CLEAR 0x10u
#define NDIS_SSS_FRAMES_RECEIVED 0x14u    /* the first of the dword statistics */
#define NDIS_SSS_FRAMES_NO_BUFFER 0x20u   /* frames discarded for want of a receive buffer */
#define NDIS_SSS_FRAMES_TRANSMITTED 0x44u
#define NDIS_SSS_STATISTICS_COUNT 20u     /* dwords from NDIS_SSS_FRAMES_RECEIVED to the end */
#define NDIS_SSS_TABLE_SIZE 100u
#define NDIS_STATISTIC_NOT_KEPT 0xFFFFFFFFul

#define NDIS_MAC_OPERATIONAL 0x07ul  /* hardware installed, diagnostics passed, configuration good */
#define NDIS_MAC_BOUND 0x08ul
#define NDIS_MAC_OPEN 0x10ul

/* Packet filter bits. */
#define NDIS_FILTER_DIRECTED 0x0001u  /* directed and multicast */
#define NDIS_FILTER_BROADCAST 0x0002u
#define NDIS_FILTER_PROMISCUOUS 0x0004u

/* ---------------------------------------------------------------- dispatch tables */

/* The MAC's upper dispatch table: the common characteristics, then the entries a protocol calls. */
#define NDIS_UD_BACK 0x00u
#define NDIS_UD_GENERAL_REQUESTS 0x04u
#define NDIS_UD_TRANSMIT_CHAIN 0x08u
#define NDIS_UD_TRANSFER_DATA 0x0Cu
#define NDIS_UD_RECEIVE_RELEASE 0x10u
#define NDIS_UD_INDICATION_ON 0x14u
#define NDIS_UD_INDICATION_OFF 0x18u
#define NDIS_UD_TABLE_SIZE 28u

/* The protocol's lower dispatch table: the entries a MAC calls. */
#define NDIS_LD_BACK 0x00u
#define NDIS_LD_INTERFACE_FLAGS 0x04u
#define NDIS_LD_REQUEST_CONFIRM 0x08u
#define NDIS_LD_TRANSMIT_CONFIRM 0x0Cu
#define NDIS_LD_RECEIVE_LOOKAHEAD 0x10u
#define NDIS_LD_INDICATION_COMPLETE 0x14u
#define NDIS_LD_RECEIVE_CHAIN 0x18u
#define NDIS_LD_STATUS 0x1Cu
#define NDIS_LD_TABLE_SIZE 32u

/* ---------------------------------------------------------------- buffer descriptors */

/* Transmit: immediate data, then data blocks. */
#define NDIS_TXD_IMMEDIATE_LENGTH 0x00u
#define NDIS_TXD_IMMEDIATE 0x02u     /* far pointer */
#define NDIS_TXD_BLOCK_COUNT 0x06u
#define NDIS_TXD_BLOCKS 0x08u
#define NDIS_TXD_MAX_IMMEDIATE 64u
/* Transfer data: data blocks only. */
#define NDIS_TDD_BLOCK_COUNT 0x00u
#define NDIS_TDD_BLOCKS 0x02u
/* One data block of either: pointer type, reserved, length, far pointer. */
#define NDIS_BLOCK_PTR_TYPE 0x00u
#define NDIS_BLOCK_RESERVED 0x01u
#define NDIS_BLOCK_LENGTH 0x02u
#define NDIS_BLOCK_POINTER 0x04u
#define NDIS_BLOCK_SIZE 8u
#define NDIS_MAX_DATA_BLOCKS 8u
/* Receive chain: data blocks of a length and a far pointer each. */
#define NDIS_RXD_BLOCK_COUNT 0x00u
#define NDIS_RXD_BLOCKS 0x02u
#define NDIS_RXD_BLOCK_LENGTH 0x00u
#define NDIS_RXD_BLOCK_POINTER 0x02u
#define NDIS_RXD_BLOCK_SIZE 6u

/* ---------------------------------------------------------------- the protocol manager */

/* The request block a module hands the protocol manager (IOCTL read of PROTMAN$). */
#define NDIS_PM_OPCODE 0x00u
#define NDIS_PM_STATUS 0x02u
#define NDIS_PM_POINTER1 0x04u
#define NDIS_PM_POINTER2 0x08u
#define NDIS_PM_WORD1 0x0Cu
#define NDIS_PM_BLOCK_SIZE 14u

#define NDIS_PM_GET_PROTOCOL_MANAGER_INFO 1u
#define NDIS_PM_REGISTER_MODULE 2u
#define NDIS_PM_BIND_AND_START 3u
#define NDIS_PM_GET_PROTOCOL_MANAGER_LINKAGE 4u
#define NDIS_PM_GET_PROTOCOL_INI_PATH 5u
#define NDIS_PM_REGISTER_PROTOCOL_MANAGER_INFO 6u
#define NDIS_PM_LAST_DYNAMIC 10u

/* The parsed PROTOCOL.INI image: module configurations, their keywords, their parameters. */
#define NDIS_MOD_NEXT 0x00u      /* far pointer each */
#define NDIS_MOD_PREVIOUS 0x04u
#define NDIS_MOD_NAME 0x08u      /* 16 bytes */
#define NDIS_MOD_FIRST_KEYWORD 0x18u
#define NDIS_KW_NEXT 0x00u
#define NDIS_KW_PREVIOUS 0x04u
#define NDIS_KW_NAME 0x08u       /* 16 bytes */
#define NDIS_KW_PARAM_COUNT 0x18u
#define NDIS_KW_PARAMS 0x1Au
#define NDIS_PARAM_TYPE 0x00u
#define NDIS_PARAM_LENGTH 0x02u
#define NDIS_PARAM_VALUE 0x04u
#define NDIS_PARAM_NUMERIC 0u
#define NDIS_PARAM_STRING 1u
#define NDIS_MOD_HEADER_SIZE NDIS_MOD_FIRST_KEYWORD
#define NDIS_KW_HEADER_SIZE NDIS_KW_PARAMS
#define NDIS_PARAM_HEADER_SIZE NDIS_PARAM_VALUE
#define NDIS_PARAM_NUMERIC_SIZE 4u

/* The list of modules a module wants to be bound to (RegisterModule's second pointer): a count,
 * then the names. */
#define NDIS_BINDINGS_COUNT 0x00u
#define NDIS_BINDINGS_NAMES 0x02u

/* ---------------------------------------------------------------- requests and answers */

/* System requests (to a module's system request entry). */
#define NDIS_SYSTEM_INITIATE_BIND 2u

/* General requests (to a MAC's general requests entry). */
#define NDIS_GR_INITIATE_DIAGNOSTICS 1u
#define NDIS_GR_READ_ERROR_LOG 2u
#define NDIS_GR_SET_STATION_ADDRESS 3u
#define NDIS_GR_OPEN_ADAPTER 4u
#define NDIS_GR_CLOSE_ADAPTER 5u
#define NDIS_GR_RESET_MAC 6u
#define NDIS_GR_SET_PACKET_FILTER 7u
#define NDIS_GR_ADD_MULTICAST_ADDRESS 8u
#define NDIS_GR_DELETE_MULTICAST_ADDRESS 9u
#define NDIS_GR_UPDATE_STATISTICS 10u
#define NDIS_GR_CLEAR_STATISTICS 11u
#define NDIS_GR_INTERRUPT_REQUEST 12u
#define NDIS_GR_SET_FUNCTIONAL_ADDRESS 13u
#define NDIS_GR_SET_LOOKAHEAD 14u

/* Status indications (the protocol's Status entry). */
#define NDIS_STATUS_INTERRUPT 4u

/* Bytes of parameters each entry removes from the caller's stack (Pascal convention); plain
 * numbers, so that assembler sources can use them too. */
#define NDIS_ARGS_SYSTEM_REQUEST 14
#define NDIS_ARGS_GENERAL_REQUESTS 14
#define NDIS_ARGS_TRANSMIT_CHAIN 10
#define NDIS_ARGS_TRANSFER_DATA 12
#define NDIS_ARGS_RECEIVE_RELEASE 4
#define NDIS_ARGS_INDICATION_ON 2
#define NDIS_ARGS_INDICATION_OFF 2
#define NDIS_ARGS_REQUEST_CONFIRM 12
#define NDIS_ARGS_TRANSMIT_CONFIRM 10
#define NDIS_ARGS_RECEIVE_LOOKAHEAD 16
#define NDIS_ARGS_INDICATION_COMPLETE 4
#define NDIS_ARGS_RECEIVE_CHAIN 16
#define NDIS_ARGS_STATUS 12

/* Return codes. */
#define NDIS_SUCCESS 0x0000u
#define NDIS_REQUEST_QUEUED 0x0002u
#define NDIS_FRAME_NOT_RECOGNIZED 0x0003u
#define NDIS_FRAME_REJECTED 0x0004u
#define NDIS_OUT_OF_RESOURCE 0x0006u
#define NDIS_INVALID_PARAMETER 0x0007u
#define NDIS_INVALID_FUNCTION 0x0008u
#define NDIS_NOT_SUPPORTED 0x0009u
#define NDIS_GENERAL_FAILURE 0x00FFu

/* Each table ends where its last field does. */
STD_LAYOUT_CHECK(NDIS_CC_RESERVED_38 + 8 == NDIS_CC_TABLE_SIZE, "common characteristics size");
STD_LAYOUT_CHECK(NDIS_CC_MODULE_NAME + NDIS_NAME_SIZE == NDIS_CC_UPPER_LEVEL, "module name field");
STD_LAYOUT_CHECK(NDIS_SSC_RESERVED_60 + 4 == NDIS_SSC_TABLE_SIZE, "service-specific characteristics size");
STD_LAYOUT_CHECK(NDIS_SSC_CURRENT_ADDRESS + NDIS_ADDRESS_FIELD == NDIS_SSC_FUNCTIONAL_ADDRESS, "address fields");
STD_LAYOUT_CHECK(NDIS_SSS_FRAMES_RECEIVED + 4 * NDIS_SSS_STATISTICS_COUNT == NDIS_SSS_TABLE_SIZE, "service-specific status size");
STD_LAYOUT_CHECK(NDIS_UD_INDICATION_OFF + 4 == NDIS_UD_TABLE_SIZE, "upper dispatch size");
STD_LAYOUT_CHECK(NDIS_LD_STATUS + 4 == NDIS_LD_TABLE_SIZE, "lower dispatch size");
STD_LAYOUT_CHECK(NDIS_PM_WORD1 + 2 == NDIS_PM_BLOCK_SIZE, "protocol manager request block size");
STD_LAYOUT_CHECK(NDIS_MOD_NAME + NDIS_NAME_SIZE == NDIS_MOD_FIRST_KEYWORD, "module configuration header");
STD_LAYOUT_CHECK(NDIS_KW_NAME + NDIS_NAME_SIZE + 2 == NDIS_KW_PARAMS, "keyword header");

#endif
