/* The NE (16-bit segmented) executable header and its resource table, as far as font files use
 * them.
 *
 * Header offsets are in bytes from the NE header, whose file offset the MZ stub gives at
 * MZ_NEW_HEADER; table offsets held in the header are relative to it, too. Little-endian. */
#ifndef QIV_STANDARDS_NE_H
#define QIV_STANDARDS_NE_H

#include "standards/layout_check.h"

#define NE_SIGNATURE 0x00u           /* "NE" */
#define NE_LINKER_VERSION 0x02u      /* byte */
#define NE_LINKER_REVISION 0x03u     /* byte */
#define NE_ENTRY_TABLE 0x04u
#define NE_ENTRY_TABLE_LENGTH 0x06u
#define NE_FLAGS 0x0Cu
#define NE_NONRESIDENT_LENGTH 0x20u
#define NE_SEGMENT_TABLE 0x22u
#define NE_RESOURCE_TABLE 0x24u
#define NE_RESIDENT_NAMES 0x26u
#define NE_MODULE_REFERENCES 0x28u
#define NE_IMPORTED_NAMES 0x2Au
#define NE_NONRESIDENT_NAMES 0x2Cu   /* dword: from the start of the file */
#define NE_ALIGNMENT_SHIFT 0x32u
#define NE_TARGET_OS 0x36u
#define NE_EXPECTED_VERSION 0x3Eu
#define NE_HEADER_SIZE 0x40u

#define NE_MAGIC 0x454Eu             /* "NE" as a little-endian word */
#define NE_FLAG_LIBRARY 0x8000u
#define NE_OS_WINDOWS 2u

/* The resource table: an alignment shift, then per type a type header and its resources, ended by
 * a zero type. Offsets and lengths of resources are in units of 1 << shift. */
#define NE_RSRC_SHIFT 0x00u
#define NE_RSRC_TYPES 0x02u
#define NE_RTYPE_ID 0x00u
#define NE_RTYPE_COUNT 0x02u
#define NE_RTYPE_RESERVED 0x04u      /* dword */
#define NE_RTYPE_SIZE 8u
#define NE_RINFO_OFFSET 0x00u
#define NE_RINFO_LENGTH 0x02u
#define NE_RINFO_FLAGS 0x04u
#define NE_RINFO_ID 0x06u
#define NE_RINFO_HANDLE 0x08u
#define NE_RINFO_USAGE 0x0Au
#define NE_RINFO_SIZE 12u

#define NE_ID_INTEGER 0x8000u        /* a type or name that is a number, not a string */
#define NE_RT_FONTDIR (NE_ID_INTEGER | 7u)
#define NE_RT_FONT (NE_ID_INTEGER | 8u)

/* Each table ends where its last field does. */
STD_LAYOUT_CHECK(NE_RTYPE_RESERVED + 4 == NE_RTYPE_SIZE, "resource type header size");
STD_LAYOUT_CHECK(NE_RINFO_USAGE + 2 == NE_RINFO_SIZE, "resource entry size");

#endif
