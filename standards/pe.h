/* The PE (32-bit portable executable) format as the DLL loader reads it: the signature the MZ stub
 * points at, the file header, the PE32 optional header, the section table, and the export, import,
 * base relocation and resource directories with the version resource.
 *
 * Offsets are in bytes from the start of each structure; everything is little-endian. */
#ifndef QIV_STANDARDS_PE_H
#define QIV_STANDARDS_PE_H

#include "standards/layout_check.h"

#define PE_SIGNATURE 0x00004550ul   /* "PE\0\0", at the offset MZ_NEW_HEADER gives */
#define PE_SIGNATURE_SIZE 4u

/* ---------------------------------------------------------------- file header */

#define PE_FH_MACHINE 0x00u
#define PE_FH_SECTIONS 0x02u
#define PE_FH_OPTIONAL_SIZE 0x10u
#define PE_FH_CHARACTERISTICS 0x12u
#define PE_FH_SIZE 20u

#define PE_MACHINE_I386 0x014Cu
#define PE_FILE_RELOCS_STRIPPED 0x0001u
#define PE_FILE_DLL 0x2000u

/* ---------------------------------------------------------------- PE32 optional header */

#define PE_OH_MAGIC 0x00u
#define PE_OH_ENTRY 0x10u
#define PE_OH_IMAGE_BASE 0x1Cu
#define PE_OH_SECTION_ALIGNMENT 0x20u
#define PE_OH_FILE_ALIGNMENT 0x24u
#define PE_OH_SIZE_OF_IMAGE 0x38u
#define PE_OH_SIZE_OF_HEADERS 0x3Cu
#define PE_OH_CHECKSUM 0x40u        /* the sum of the file's 16-bit words (this field as 0) plus its length */
#define PE_OH_SUBSYSTEM 0x44u
#define PE_OH_DIRECTORY_COUNT 0x5Cu
#define PE_OH_DIRECTORIES 0x60u     /* the fixed part ends here */
#define PE_OH_MAGIC_PE32 0x010Bu

/* A data directory: RVA and size. */
#define PE_DD_RVA 0x00u
#define PE_DD_SIZE 0x04u
#define PE_DD_ENTRY_SIZE 8u
#define PE_DIRECTORY_MAX 16u
#define PE_DIR_EXPORT 0u
#define PE_DIR_IMPORT 1u
#define PE_DIR_RESOURCE 2u
#define PE_DIR_SECURITY 4u          /* holds a file offset, not an RVA */
#define PE_DIR_BASERELOC 5u

/* ---------------------------------------------------------------- section table */

#define PE_SH_NAME 0x00u            /* 8 bytes, NUL-padded */
#define PE_SH_NAME_SIZE 8u
#define PE_SH_VIRTUAL_SIZE 0x08u
#define PE_SH_RVA 0x0Cu
#define PE_SH_RAW_SIZE 0x10u
#define PE_SH_RAW_OFFSET 0x14u
#define PE_SH_CHARACTERISTICS 0x24u
#define PE_SH_SIZE 40u
#define PE_SCN_MEM_WRITE 0x80000000ul  /* in CHARACTERISTICS: the loaded section may be written */

/* ---------------------------------------------------------------- export directory */

#define PE_EXP_ORDINAL_BASE 0x10u
#define PE_EXP_FUNCTION_COUNT 0x14u
#define PE_EXP_NAME_COUNT 0x18u
#define PE_EXP_FUNCTIONS 0x1Cu      /* RVA of dword RVAs */
#define PE_EXP_NAMES 0x20u          /* RVA of dword name RVAs */
#define PE_EXP_NAME_ORDINALS 0x24u  /* RVA of word indexes into the functions */
#define PE_EXP_SIZE 40u

/* ---------------------------------------------------------------- import descriptors */

#define PE_IMP_LOOKUP 0x00u
#define PE_IMP_NAME 0x0Cu
#define PE_IMP_ADDRESSES 0x10u
#define PE_IMP_SIZE 20u             /* an all-zero one ends the list */

/* ---------------------------------------------------------------- base relocations */

#define PE_REL_PAGE 0x00u
#define PE_REL_BLOCK_SIZE 0x04u
#define PE_REL_ENTRIES 0x08u        /* words: type << 12 | offset in the page */
#define PE_REL_TYPE_SHIFT 12u
#define PE_REL_OFFSET_MASK 0x0FFFu
#define PE_REL_ABSOLUTE 0u          /* padding */
#define PE_REL_HIGHLOW 3u           /* a 32-bit word */

/* ---------------------------------------------------------------- resources */

#define PE_RSRC_NAMED_COUNT 0x0Cu
#define PE_RSRC_ID_COUNT 0x0Eu
#define PE_RSRC_ENTRIES 0x10u       /* named entries first, then those with an identifier */
#define PE_RSRC_ENTRY_NAME 0x00u
#define PE_RSRC_ENTRY_TARGET 0x04u
#define PE_RSRC_ENTRY_SIZE 8u
#define PE_RSRC_SUBDIRECTORY 0x80000000ul  /* in ENTRY_TARGET: the rest is a directory's offset */
#define PE_RSRC_DATA_RVA 0x00u
#define PE_RSRC_DATA_SIZE 0x04u
#define PE_RSRC_DATA_ENTRY_SIZE 16u
#define PE_RT_VERSION 16u

/* Version resource blocks: length, value length, type, a UTF-16 key, the value 32-bit aligned. */
#define PE_VB_LENGTH 0x00u
#define PE_VB_VALUE_LENGTH 0x02u
#define PE_VB_TYPE 0x04u
#define PE_VB_KEY 0x06u
#define PE_VB_TYPE_TEXT 1u          /* the value length counts UTF-16 characters */
#define PE_VB_ALIGN 4u
/* The fixed file information at the root block's value. */
#define PE_FFI_SIGNATURE 0x00u
#define PE_FFI_FILE_VERSION_MS 0x08u
#define PE_FFI_FILE_VERSION_LS 0x0Cu
#define PE_FFI_PRODUCT_VERSION_MS 0x10u
#define PE_FFI_PRODUCT_VERSION_LS 0x14u
#define PE_FFI_SIZE 52u
#define PE_FFI_MAGIC 0xFEEF04BDul

/* Each table ends where its last field does. */
STD_LAYOUT_CHECK(PE_FH_CHARACTERISTICS + 2 == PE_FH_SIZE, "file header size");
STD_LAYOUT_CHECK(PE_SH_CHARACTERISTICS + 4 == PE_SH_SIZE, "section header size");
STD_LAYOUT_CHECK(PE_EXP_NAME_ORDINALS + 4 == PE_EXP_SIZE, "export directory size");
STD_LAYOUT_CHECK(PE_IMP_ADDRESSES + 4 == PE_IMP_SIZE, "import descriptor size");
STD_LAYOUT_CHECK(PE_OH_DIRECTORY_COUNT + 4 == PE_OH_DIRECTORIES, "optional header fixed part");

#endif
