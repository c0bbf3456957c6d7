/* The resident frame: the adapter context behind the device header, the NDIS tables, DOS requests
 * after initialisation and the small helpers everything shares. */
#include "ndis/qiva/qiva.h"

struct adapter adapter __attribute__((section(".context")));
char instance_name[9];

const char adapter_description[] = "Tarnis family of Adapter Cards.";

struct common_chars common_chars = {
    .size = NDIS_CC_TABLE_SIZE,
    .ndis_major = 2,
    .ndis_minor = 0,
    .module_major = 0,
    .module_minor = 43,
    .function_flags = NDIS_BINDS_UPPER,
    .module_name = "QIVA",
    .upper_level = 1,
    .upper_type = 1,
    .lower_level = 0,
    .lower_type = 1,
};

struct mac_chars mac_chars = {
    .size = NDIS_SSC_TABLE_SIZE,
    .type_name = "DIX+802.3",
    .address_length = 6,
    .link_speed = 10000000ul,
    .service_flags = 0x5C1Bul,
    .max_frame = 1514,
    .tx_block = 1514,
    .rx_block = 1514,
    .vendor_code = {0x00, 0xAA, 0x00},
    .tx_queue_depth = 4,
    .max_data_blocks = 8,
};

struct status_and_pointer mac_status = {
    .status = {
        .size = NDIS_SSS_TABLE_SIZE,
        .last_diag = 0xFFFFFFFFul,
        .last_clear = 0xFFFFFFFFul,
        /* 0x14 .. 0x60: kept ones at 0x14, 0x18, 0x20, 0x2C and 0x44, the rest not kept */
        .fields = {0, 0, 0xFFFFFFFFul, 0, 0xFFFFFFFFul, 0xFFFFFFFFul, 0, 0xFFFFFFFFul, 0xFFFFFFFFul,
                   0xFFFFFFFFul, 0xFFFFFFFFul, 0xFFFFFFFFul, 0, 0xFFFFFFFFul, 0xFFFFFFFFul, 0xFFFFFFFFul,
                   0xFFFFFFFFul, 0xFFFFFFFFul, 0xFFFFFFFFul, 0xFFFFFFFFul},
    },
};

struct multicast_list multicast_list = {.max = 8};
struct upper_dispatch upper_dispatch;

struct media_stats media_stats = {
    .size = 64,
    .version = 1,
    /* offsets 0x04, 0x0C, 0x18, 0x34 and 0x3C hold 0 */
    .counters = {0, 0xFFFFFFFFul, 0, 0xFFFFFFFFul, 0xFFFFFFFFul, 0, 0xFFFFFFFFul, 0xFFFFFFFFul,
                 0xFFFFFFFFul, 0xFFFFFFFFul, 0xFFFFFFFFul, 0xFFFFFFFFul, 0, 0xFFFFFFFFul, 0},
};

/* gcc may call these for struct copies and clears. */
void* memcpy(void* dst, const void* src, unsigned n);
void* memset(void* dst, int v, unsigned n);
void* memcpy(void* dst, const void* src, unsigned n) {
    near_copy(dst, src, (uint16_t)n);
    return dst;
}
void* memset(void* dst, int v, unsigned n) {
    near_set(dst, (uint8_t)v, (uint16_t)n);
    return dst;
}

void near_copy(void* dst, const void* src, uint16_t n) {
    uint8_t* d = dst;
    const uint8_t* s = src;
    while (n--) *d++ = *s++;
}

void near_set(void* dst, uint8_t v, uint16_t n) {
    uint8_t* d = dst;
    while (n--) *d++ = v;
}

/* far_copy(dst in EAX, src in EDX, n in CX): the head bytes that bring DI to a dword boundary,
 * the dwords, the tail bytes. */
__asm__(".text\n"
        ".globl far_copy\n"
        "far_copy:\n"
        "    pushl %esi\n"
        "    pushl %edi\n"
        "    pushw %ds\n"
        "    pushw %es\n"
        "    movl %eax, %edi\n"
        "    shrl $16, %eax\n"
        "    movw %ax, %es\n"
        "    movl %edx, %esi\n"
        "    shrl $16, %edx\n"
        "    movw %dx, %ds\n"
        "    cld\n"
        "    movw %di, %ax\n"
        "    negw %ax\n"
        "    andw $3, %ax\n"
        "    cmpw %cx, %ax\n"
        "    jbe 1f\n"
        "    movw %cx, %ax\n"
        "1:  subw %ax, %cx\n"
        "    movw %cx, %dx\n"
        "    movw %ax, %cx\n"
        "    rep movsb\n"
        "    movw %dx, %cx\n"
        "    shrw $2, %cx\n"
        "    rep movsl\n"
        "    movw %dx, %cx\n"
        "    andw $3, %cx\n"
        "    rep movsb\n"
        "    popw %es\n"
        "    popw %ds\n"
        "    popl %edi\n"
        "    popl %esi\n"
        "    retl\n");

/* gather_copy(dst in EAX, fragments in EDX, total in CX): up to 16 fragments (length dword, far
 * pointer) one after the other into dst, each the fragment's length or what is still to go,
 * until `total` bytes are copied. The fragments are in the driver's segment. */
__asm__(".text\n"
        ".globl gather_copy\n"
        "gather_copy:\n"
        "    pushl %esi\n"
        "    pushl %edi\n"
        "    pushl %ebx\n"
        "    pushl %ebp\n"
        "    pushw %ds\n"
        "    pushw %es\n"
        "    movl %eax, %edi\n"
        "    shrl $16, %eax\n"
        "    movw %ax, %es\n"
        "    movw %dx, %bx\n"
        "    movw %cx, %bp\n"
        "    leaw 128(%bx), %dx\n"        /* the end of 16 fragments */
        "    cld\n"
        "1:  testw %bp, %bp\n"
        "    jz 3f\n"
        "    cmpw %dx, %bx\n"
        "    je 3f\n"
        "    movw %cs:(%bx), %cx\n"
        "    cmpw %bp, %cx\n"
        "    jbe 2f\n"
        "    movw %bp, %cx\n"
        "2:  subw %cx, %bp\n"
        "    ldsw %cs:4(%bx), %si\n"
        "    addw $8, %bx\n"
        "    movw %di, %ax\n"
        "    negw %ax\n"
        "    andw $3, %ax\n"
        "    cmpw %cx, %ax\n"
        "    jbe 4f\n"
        "    movw %cx, %ax\n"
        "4:  subw %ax, %cx\n"
        "    xchgw %ax, %cx\n"
        "    rep movsb\n"
        "    movw %ax, %cx\n"
        "    shrw $2, %cx\n"
        "    rep movsl\n"
        "    movw %ax, %cx\n"
        "    andw $3, %cx\n"
        "    rep movsb\n"
        "    jmp 1b\n"
        "3:  popw %es\n"
        "    popw %ds\n"
        "    popl %ebp\n"
        "    popl %ebx\n"
        "    popl %edi\n"
        "    popl %esi\n"
        "    retl\n");

/* DOS function 40h on standard output. */
void dos_write(const char* text) {
    uint16_t n = 0;
    while (text[n]) ++n;
    uint16_t ax = 0x4000;
    __asm__ volatile("int $0x21" : "+a"(ax) : "b"(1), "c"(n), "d"(near(text)) : "memory", "cc");
}

uint16_t critical_depth, critical_flags;

/* DOS requests after initialisation. */
void dos_request(farptr request);
void dos_request(farptr request) {
    uint8_t command = fpeek8(fp_add(request, DOS_RH_COMMAND));
    uint16_t status = DOS_STATUS_DONE;
    switch (command) {
        case DOS_CMD_INPUT: { /* the information block, at most the count asked for */
            uint16_t n = fpeek16(fp_add(request, DOS_RH_IO_COUNT));
            if (n > sizeof(struct info_block)) n = sizeof(struct info_block);
            far_copy(fpeek32(fp_add(request, DOS_RH_IO_TRANSFER)), far_of(&adapter.info), n);
            fpoke16(fp_add(request, DOS_RH_IO_COUNT), n);
            break;
        }
        case DOS_CMD_OPEN:
        case DOS_CMD_CLOSE:
            break;
        default:
            status = DOS_STATUS_UNKNOWN_COMMAND;
            break;
    }
    fpoke16(fp_add(request, DOS_RH_STATUS), status);
}
