/* The VESA BIOS Extension's two information blocks (int 10h AX = 4F00h and 4F01h), as version
 * 2.0 lays them out: byte offsets into the caller's buffer, the values of their fields, and the
 * function numbers that fill them. Both sides of the call, the program that reads a block and the
 * BIOS that writes one, name every field from here. The structures only document the layouts
 * and check the offsets at compile time; a block in real-mode memory is read and written byte
 * by byte at these offsets. */
#ifndef QIV_STANDARDS_VBE_H
#define QIV_STANDARDS_VBE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VBE_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define VBE_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* ---------------------------------------------------------------- functions (AX) and status */

#define VBE_FN_CONTROLLER_INFO 0x4F00 /* ES:DI = controller information block */
#define VBE_FN_MODE_INFO 0x4F01       /* CX = mode, ES:DI = mode information block */
#define VBE_FN_SET_MODE 0x4F02        /* BX = mode */
#define VBE_FN_GET_MODE 0x4F03        /* BX = mode on return */
#define VBE_FN_WINDOW 0x4F05          /* BH = 0 set, 1 get; BL = window; DX = position */
#define VBE_AH 0x4F                   /* AH of every function */
#define VBE_STATUS_OK 0x004F          /* AX on return: supported (AL) and successful (AH) */
#define VBE_STATUS_FAILED 0x014F      /* supported, but the call failed */

/* Mode numbers: the low bits name the mode, the high bits ask for how it is set. */
#define VBE_MODE_NUMBER_MASK 0x3FFF
#define VBE_MODE_FIRST 0x0100 /* numbers below are the standard BIOS modes */

/* ---------------------------------------------------------------- controller information block */

#define VBE_INFO_SIZE 512
#define VBE_INFO_SIGNATURE 0x00     /* 4 bytes: "VESA" on return; "VBE2" asks for the 2.0 block */
#define VBE_INFO_VERSION 0x04       /* word, BCD: 0x0200 for 2.0 */
#define VBE_INFO_OEM_STRING 0x06    /* far pointer (offset, then segment) */
#define VBE_INFO_CAPABILITIES 0x0A  /* dword */
#define VBE_INFO_MODE_LIST 0x0E     /* far pointer to words, ended by 0xFFFF */
#define VBE_INFO_TOTAL_MEMORY 0x12  /* word: 64 KiB units */
#define VBE_INFO_OEM_REVISION 0x14  /* word */
#define VBE_INFO_OEM_VENDOR 0x16    /* far pointer */
#define VBE_INFO_OEM_PRODUCT 0x1A   /* far pointer */
#define VBE_INFO_OEM_PRODUCT_REV 0x1E /* far pointer */
#define VBE_INFO_RESERVED 0x22      /* 222 bytes */
#define VBE_INFO_OEM_DATA 0x100     /* 256 bytes the BIOS may point the strings and the list into */

#define VBE_SIGNATURE "VESA"
#define VBE_SIGNATURE_V2 "VBE2"
#define VBE_SIGNATURE_SIZE 4
#define VBE_VERSION_2_0 0x0200
#define VBE_MODE_LIST_END 0xFFFF

struct vbe_controller_info {
    char signature[4];
    uint16_t version;
    uint16_t oem_string_off, oem_string_seg;
    uint32_t capabilities;
    uint16_t mode_list_off, mode_list_seg;
    uint16_t total_memory;
    uint16_t oem_revision;
    uint16_t oem_vendor_off, oem_vendor_seg;
    uint16_t oem_product_off, oem_product_seg;
    uint16_t oem_product_rev_off, oem_product_rev_seg;
    uint8_t reserved[222];
    uint8_t oem_data[256];
} __attribute__((packed));

VBE_STATIC_ASSERT(sizeof(struct vbe_controller_info) == VBE_INFO_SIZE, "VBE controller information size");
VBE_STATIC_ASSERT(offsetof(struct vbe_controller_info, version) == VBE_INFO_VERSION, "VBE info version");
VBE_STATIC_ASSERT(offsetof(struct vbe_controller_info, oem_string_off) == VBE_INFO_OEM_STRING, "VBE info OEM string");
VBE_STATIC_ASSERT(offsetof(struct vbe_controller_info, capabilities) == VBE_INFO_CAPABILITIES, "VBE info capabilities");
VBE_STATIC_ASSERT(offsetof(struct vbe_controller_info, mode_list_off) == VBE_INFO_MODE_LIST, "VBE info mode list");
VBE_STATIC_ASSERT(offsetof(struct vbe_controller_info, total_memory) == VBE_INFO_TOTAL_MEMORY, "VBE info memory");
VBE_STATIC_ASSERT(offsetof(struct vbe_controller_info, oem_revision) == VBE_INFO_OEM_REVISION, "VBE info OEM revision");
VBE_STATIC_ASSERT(offsetof(struct vbe_controller_info, oem_vendor_off) == VBE_INFO_OEM_VENDOR, "VBE info vendor");
VBE_STATIC_ASSERT(offsetof(struct vbe_controller_info, oem_product_off) == VBE_INFO_OEM_PRODUCT, "VBE info product");
VBE_STATIC_ASSERT(offsetof(struct vbe_controller_info, oem_product_rev_off) == VBE_INFO_OEM_PRODUCT_REV,
                  "VBE info product revision");
VBE_STATIC_ASSERT(offsetof(struct vbe_controller_info, reserved) == VBE_INFO_RESERVED, "VBE info reserved");
VBE_STATIC_ASSERT(offsetof(struct vbe_controller_info, oem_data) == VBE_INFO_OEM_DATA, "VBE info OEM data");

/* ---------------------------------------------------------------- mode information block */

#define VBE_MODE_INFO_SIZE 256
#define VBE_MODE_ATTRIBUTES 0x00      /* word: VBE_ATTR_* */
#define VBE_MODE_WIN_A_ATTRIBUTES 0x02 /* byte: VBE_WIN_* */
#define VBE_MODE_WIN_B_ATTRIBUTES 0x03
#define VBE_MODE_WIN_GRANULARITY 0x04 /* word: KiB */
#define VBE_MODE_WIN_SIZE 0x06        /* word: KiB */
#define VBE_MODE_WIN_A_SEGMENT 0x08   /* word */
#define VBE_MODE_WIN_B_SEGMENT 0x0A
#define VBE_MODE_WIN_FUNCTION 0x0C    /* far pointer */
#define VBE_MODE_PITCH 0x10           /* word: bytes per scan line */
#define VBE_MODE_WIDTH 0x12           /* word: pixels */
#define VBE_MODE_HEIGHT 0x14          /* word: pixels */
#define VBE_MODE_CHAR_WIDTH 0x16      /* byte */
#define VBE_MODE_CHAR_HEIGHT 0x17     /* byte */
#define VBE_MODE_PLANES 0x18          /* byte */
#define VBE_MODE_BITS_PER_PIXEL 0x19  /* byte */
#define VBE_MODE_BANKS 0x1A           /* byte */
#define VBE_MODE_MEMORY_MODEL 0x1B    /* byte: VBE_MODEL_* */
#define VBE_MODE_BANK_SIZE 0x1C       /* byte: KiB */
#define VBE_MODE_IMAGE_PAGES 0x1D     /* byte: pages beyond the first */
#define VBE_MODE_RESERVED_ONE 0x1E    /* byte: 1 */
#define VBE_MODE_COLOUR_FIELDS 0x1F   /* 9 bytes: mask sizes and positions of direct colour */
#define VBE_MODE_LINEAR_BASE 0x28     /* dword: physical address of the linear frame buffer */
#define VBE_MODE_RESERVED 0x2C

#define VBE_ATTR_SUPPORTED 0x0001     /* the hardware can show the mode */
#define VBE_ATTR_EXTENDED_INFO 0x0002 /* the fields from the pitch on are filled in */
#define VBE_ATTR_BIOS_OUTPUT 0x0004
#define VBE_ATTR_COLOUR 0x0008
#define VBE_ATTR_GRAPHICS 0x0010
#define VBE_ATTR_LINEAR 0x0080

#define VBE_WIN_EXISTS 0x01
#define VBE_WIN_READABLE 0x02
#define VBE_WIN_WRITABLE 0x04

#define VBE_MODEL_PACKED 4 /* packed pixels */

struct vbe_mode_info {
    uint16_t attributes;
    uint8_t win_a_attributes, win_b_attributes;
    uint16_t win_granularity, win_size;
    uint16_t win_a_segment, win_b_segment;
    uint16_t win_function_off, win_function_seg;
    uint16_t pitch;
    uint16_t width, height;
    uint8_t char_width, char_height;
    uint8_t planes, bits_per_pixel, banks, memory_model, bank_size, image_pages;
    uint8_t reserved_one;
    uint8_t colour_fields[9];
    uint32_t linear_base;
    uint8_t reserved[212];
} __attribute__((packed));

VBE_STATIC_ASSERT(sizeof(struct vbe_mode_info) == VBE_MODE_INFO_SIZE, "VBE mode information size");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, win_a_attributes) == VBE_MODE_WIN_A_ATTRIBUTES, "VBE mode window A");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, win_b_attributes) == VBE_MODE_WIN_B_ATTRIBUTES, "VBE mode window B");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, win_granularity) == VBE_MODE_WIN_GRANULARITY, "VBE mode granularity");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, win_size) == VBE_MODE_WIN_SIZE, "VBE mode window size");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, win_a_segment) == VBE_MODE_WIN_A_SEGMENT, "VBE mode segment A");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, win_b_segment) == VBE_MODE_WIN_B_SEGMENT, "VBE mode segment B");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, win_function_off) == VBE_MODE_WIN_FUNCTION, "VBE mode window call");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, pitch) == VBE_MODE_PITCH, "VBE mode pitch");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, width) == VBE_MODE_WIDTH, "VBE mode width");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, height) == VBE_MODE_HEIGHT, "VBE mode height");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, char_width) == VBE_MODE_CHAR_WIDTH, "VBE mode character width");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, char_height) == VBE_MODE_CHAR_HEIGHT, "VBE mode character height");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, planes) == VBE_MODE_PLANES, "VBE mode planes");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, bits_per_pixel) == VBE_MODE_BITS_PER_PIXEL, "VBE mode depth");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, banks) == VBE_MODE_BANKS, "VBE mode banks");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, memory_model) == VBE_MODE_MEMORY_MODEL, "VBE mode memory model");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, bank_size) == VBE_MODE_BANK_SIZE, "VBE mode bank size");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, image_pages) == VBE_MODE_IMAGE_PAGES, "VBE mode image pages");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, reserved_one) == VBE_MODE_RESERVED_ONE, "VBE mode reserved byte");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, colour_fields) == VBE_MODE_COLOUR_FIELDS, "VBE mode colour fields");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, linear_base) == VBE_MODE_LINEAR_BASE, "VBE mode linear base");
VBE_STATIC_ASSERT(offsetof(struct vbe_mode_info, reserved) == VBE_MODE_RESERVED, "VBE mode reserved");

#endif
