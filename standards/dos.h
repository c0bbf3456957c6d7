/* DOS device drivers: the device header at the start of a driver's image and the request header
 * DOS hands its strategy entry, with the fields of the requests the suite serves.
 *
 * Offsets are in bytes; everything is little-endian and a far pointer is four bytes, offset first. */
#ifndef QIV_STANDARDS_DOS_H
#define QIV_STANDARDS_DOS_H

#include "standards/layout_check.h"

/* ---------------------------------------------------------------- the device header */

#define DOS_DEV_NEXT 0x00u        /* far pointer: the next driver, 0xFFFF:0xFFFF at the end */
#define DOS_DEV_ATTRIBUTES 0x04u  /* word: DOS_ATTR_* */
#define DOS_DEV_STRATEGY 0x06u    /* word: offset of the strategy entry */
#define DOS_DEV_INTERRUPT 0x08u   /* word: offset of the interrupt entry */
#define DOS_DEV_NAME 0x0Au        /* 8 characters, blank-padded */
#define DOS_DEV_NAME_SIZE 8u
#define DOS_DEV_HEADER_SIZE 18u
#define DOS_DEV_END_OF_CHAIN 0xFFFFFFFFul

#define DOS_ATTR_CHARACTER 0x8000u
#define DOS_ATTR_IOCTL 0x4000u
#define DOS_ATTR_OPEN_CLOSE 0x0800u
#define DOS_ATTR_NUL 0x0004u

/* ---------------------------------------------------------------- the request header */

#define DOS_RH_LENGTH 0x00u   /* byte: length of the request header */
#define DOS_RH_UNIT 0x01u     /* byte */
#define DOS_RH_COMMAND 0x02u  /* byte: DOS_CMD_* */
#define DOS_RH_STATUS 0x03u   /* word: DOS_STATUS_* */

/* INIT: number of units (byte), break address (far, returned: the end of what stays resident),
 * command line (far: what follows DEVICE=), first drive. */
#define DOS_RH_INIT_UNITS 0x0Du
#define DOS_RH_INIT_BREAK 0x0Eu
#define DOS_RH_INIT_BREAK_SEGMENT 0x10u
#define DOS_RH_INIT_COMMAND_LINE 0x12u
#define DOS_RH_INIT_COMMAND_LINE_SEGMENT 0x14u

/* INPUT, OUTPUT, IOCTL read and write: media byte, transfer address (far), byte count (word). */
#define DOS_RH_IO_MEDIA 0x0Du
#define DOS_RH_IO_TRANSFER 0x0Eu
#define DOS_RH_IO_TRANSFER_SEGMENT 0x10u
#define DOS_RH_IO_COUNT 0x12u

#define DOS_CMD_INIT 0u
#define DOS_CMD_IOCTL_READ 3u
#define DOS_CMD_INPUT 4u
#define DOS_CMD_OUTPUT 8u
#define DOS_CMD_IOCTL_WRITE 12u
#define DOS_CMD_OPEN 13u
#define DOS_CMD_CLOSE 14u

#define DOS_STATUS_DONE 0x0100u
#define DOS_STATUS_BUSY 0x0200u
#define DOS_STATUS_ERROR 0x8000u  /* low byte: the error code */
#define DOS_STATUS_UNKNOWN_COMMAND 0x8103u
#define DOS_STATUS_GENERAL_FAILURE 0x810Cu

/* Each table ends where its last field does. */
STD_LAYOUT_CHECK(DOS_DEV_NAME + DOS_DEV_NAME_SIZE == DOS_DEV_HEADER_SIZE, "device header size");

#endif
