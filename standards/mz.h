/* The MZ executable header: the DOS EXE format, and the stub in front of PE and NE images.
 *
 * Offsets are in bytes from the start of the file; every field is a little-endian word but the
 * pointer to a newer header, a dword. */
#ifndef QIV_STANDARDS_MZ_H
#define QIV_STANDARDS_MZ_H

#include "standards/layout_check.h"

#define MZ_SIGNATURE 0x00u          /* "MZ" (or "ZM") */
#define MZ_LAST_PAGE_BYTES 0x02u    /* bytes in the last 512-byte page, 0 for a whole one */
#define MZ_PAGES 0x04u              /* 512-byte pages of the file, the header included */
#define MZ_RELOCATIONS 0x06u
#define MZ_HEADER_PARAGRAPHS 0x08u
#define MZ_MIN_EXTRA_PARAGRAPHS 0x0Au
#define MZ_MAX_EXTRA_PARAGRAPHS 0x0Cu
#define MZ_SS 0x0Eu
#define MZ_SP 0x10u
#define MZ_CHECKSUM 0x12u
#define MZ_IP 0x14u
#define MZ_CS 0x16u
#define MZ_RELOCATION_TABLE 0x18u
#define MZ_OVERLAY 0x1Au
#define MZ_HEADER_SIZE 0x1Cu        /* what every MZ header has */
#define MZ_NEW_HEADER 0x3Cu         /* dword: file offset of the PE or NE header */
#define MZ_STUB_SIZE 0x40u          /* the header of an image with a newer one */

#define MZ_MAGIC 0x5A4Du            /* "MZ" as a little-endian word */
#define MZ_MAGIC_SWAPPED 0x4D5Au    /* "ZM" */
#define MZ_PAGE_SIZE 512u
#define MZ_PARAGRAPH 16u
#define MZ_RELOCATION_SIZE 4u       /* offset, segment */

/* Each table ends where its last field does. */
STD_LAYOUT_CHECK(MZ_OVERLAY + 2 == MZ_HEADER_SIZE, "MZ header size");
STD_LAYOUT_CHECK(MZ_NEW_HEADER + 4 == MZ_STUB_SIZE, "MZ stub size");

#endif
