/* The NDIS side of the sample driver: a MAC module without hardware that loops every frame a
 * protocol transmits back to it as a received frame.
 *
 * INIT opens PROTMAN$, reads the PROTOCOL.INI image, finds its own section by DRIVERNAME (the
 * instance's device name) and registers its common characteristics under that section's name.
 * Without a protocol manager the driver stays a plain device driver; with one but without its
 * section INIT fails, as a MAC driver's does. A protocol then binds (system
 * request Bind) and calls the upper dispatch table: TransmitChain gathers the frame, indicates it
 * with ReceiveLookahead (the protocol may call TransferData from inside), confirms it with
 * TransmitConfirm and ends with IndicationComplete; the Interrupt request answers with a Status
 * indication. Every entry is a far Pascal procedure (the callee removes the arguments) and runs on
 * a stack of its own in the driver's segment, so that SS = DS as gcc's 16-bit code assumes; an
 * entry reached from the driver's own code (TransferData inside an indication) stays on that stack.
 *
 * Everything the module keeps lives in .data, below the resident end. */
#include "ndis/rm16/rm16.h"
#include "tests/dos/sample/sample.h"

#define RESIDENT __attribute__((section(".data")))

enum {
    SUCCESS = 0x00, REQUEST_QUEUED = 0x02, INVALID_PARAMETER = 0x07, INVALID_FUNCTION = 0x08,
    NOT_SUPPORTED = 0x09, GENERAL_FAILURE = 0xFF
};
enum { MAX_FRAME = 1514, LOOKAHEAD = 64, MAX_BLOCKS = 8 };

/* Entry thunks: each switches to the module's stack (unless already on it), loads DS and ES,
 * calls HANDLER(argument offset, argument segment) with the arguments as the caller pushed them,
 * and returns its result in AX, removing BYTES of arguments. */
#define NDIS_ENTRY(name, handler, bytes)                                  \
    __asm__(".text\n.globl " #name "\n" #name ":\n"                             \
            "  pushw %bp\n  movw %sp, %bp\n  pushw %ds\n  pushw %es\n"    \
            "  pushal\n  cld\n"                                           \
            "  movw %ss, %dx\n  leaw 6(%bp), %ax\n"                       \
            "  movw %cs, %bx\n  movw %ss, %cx\n  cmpw %bx, %cx\n"         \
            "  je 1f\n"                                                   \
            "  movl %esp, %esi\n  movw %bx, %ss\n"                        \
            "  movl $ndis_stack_top, %esp\n"                             \
            "  pushw %cx\n  pushl %esi\n  jmp 2f\n"                      \
            "1:\n  pushw %ss\n  pushl $0\n"                               \
            "2:\n  movw %bx, %ds\n  movw %bx, %es\n"                      \
            "  movzwl %dx, %edx\n  movzwl %ax, %eax\n"                    \
            "  pushl %edx\n  pushl %eax\n  calll " #handler "\n"         \
            "  addl $8, %esp\n"                                           \
            "  popl %esi\n  popw %cx\n"                                   \
            "  cmpl $0, %esi\n  je 3f\n"                                  \
            "  movw %cx, %ss\n  movl %esi, %esp\n"                        \
            "3:\n  movw %sp, %bx\n  movw %ax, %ss:28(%bx)\n"              \
            "  popal\n  popw %es\n  popw %ds\n  popw %bp\n"              \
            "  lretw $" #bytes "\n")

/* call_pascal(target, words, count): pushes the words in order and far-calls the target, which
 * removes them; its AX. */
__asm__(".text\n.globl call_pascal\ncall_pascal:\n"
        "  pushl %ebp\n  movl %esp, %ebp\n  pushl %esi\n  pushl %ebx\n"
        "  movl 12(%ebp), %esi\n  movl 16(%ebp), %ecx\n"
        "1:\n  jecxz 2f\n  pushw (%esi)\n  addl $2, %esi\n  decl %ecx\n  jmp 1b\n"
        "2:\n  lcallw *8(%ebp)\n"
        "  movzwl %ax, %eax\n  popl %ebx\n  popl %esi\n  popl %ebp\n  retl\n");
uint16_t call_pascal(uint32_t target, const uint16_t* words, uint32_t count);

__asm__(".section .data\n.balign 16\nndis_stack:\n.skip 2048\nndis_stack_top:\n.text\n");

static uint8_t common[64] RESIDENT;
static uint8_t service_chars[100] RESIDENT;
static uint8_t service_status[100] RESIDENT;
static uint8_t upper_dispatch[28] RESIDENT;
static uint8_t protocol_lower[32] RESIDENT; /* the bound protocol's lower dispatch table */
static uint16_t protocol_ds RESIDENT;
static uint8_t bound RESIDENT;
static int16_t indications_off RESIDENT; /* 0: the protocol takes indications */
static uint8_t indicate RESIDENT;
static uint16_t frame_length RESIDENT;
static uint8_t frame[MAX_FRAME] RESIDENT;

static void put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static void put32(uint8_t* p, uint32_t v) {
    put16(p, (uint16_t)v);
    put16(p + 2, (uint16_t)(v >> 16));
}
static uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t get32(const uint8_t* p) { return get16(p) | (uint32_t)get16(p + 2) << 16; }

static uint32_t far_of(const void* p) { return (uint32_t)this_segment() << 16 | (uint16_t)(uint32_t)p; }
static uint16_t fr16(uint32_t fp, uint16_t off) { return far_read16((uint16_t)(fp >> 16), (uint16_t)(fp + off)); }
static uint32_t fr32(uint32_t fp, uint16_t off) { return fr16(fp, off) | (uint32_t)fr16(fp, (uint16_t)(off + 2)) << 16; }
static uint8_t fr8(uint32_t fp, uint16_t off) { return far_read8((uint16_t)(fp >> 16), (uint16_t)(fp + off)); }
static void fw8(uint32_t fp, uint16_t off, uint8_t v) { far_write8((uint16_t)(fp >> 16), (uint16_t)(fp + off), v); }
static void fw16(uint32_t fp, uint16_t off, uint16_t v) { far_write16((uint16_t)(fp >> 16), (uint16_t)(fp + off), v); }

static uint16_t mac_id(void) { return get16(common + 0x20); }

/* Calls entry `index` of the protocol's lower dispatch table (1 RequestConfirm ... 6 Status). */
static uint16_t call_protocol(int index, const uint16_t* words, uint32_t count) {
    return call_pascal(get32(protocol_lower + 4 + 4 * index), words, count);
}

uint16_t sample_ndis_system_request(uint32_t off, uint32_t seg);
__attribute__((used)) uint16_t sample_ndis_system_request(uint32_t off, uint32_t seg) {
    uint32_t a = seg << 16 | off; /* TargetDS, Opcode, Param3, Param2, Param1 */
    if (fr16(a, 2) != 2 || bound) return GENERAL_FAILURE;
    uint32_t theirs = fr32(a, 10), answer = fr32(a, 6);
    fw16(answer, 0, (uint16_t)far_of(common));
    fw16(answer, 2, this_segment());
    protocol_ds = fr16(theirs, 0x22);
    uint32_t lower = fr32(theirs, 0x34);
    for (uint16_t i = 0; i < sizeof protocol_lower; ++i) protocol_lower[i] = fr8(lower, i);
    bound = 1;
    return SUCCESS;
}

static void indication_complete(void) {
    uint16_t w[] = {mac_id(), protocol_ds};
    call_protocol(4, w, 2);
}

uint16_t sample_ndis_general_requests(uint32_t off, uint32_t seg);
__attribute__((used)) uint16_t sample_ndis_general_requests(uint32_t off, uint32_t seg) {
    uint32_t a = seg << 16 | off; /* MACDS, Opcode, Param2, Param1, ReqHandle, ProtID */
    switch (fr16(a, 2)) {
    case 4: /* OpenAdapter */
    case 5: /* CloseAdapter */
    case 7: /* SetPacketFilter */
        return SUCCESS;
    case 12: { /* Interrupt: answered by a Status indication */
        uint32_t ind = far_of(&indicate);
        indicate = 0xFF;
        uint16_t w[] = {mac_id(), 0, (uint16_t)(ind >> 16), (uint16_t)ind, 4, protocol_ds};
        call_protocol(6, w, 6);
        indication_complete();
        return SUCCESS;
    }
    default:
        return NOT_SUPPORTED;
    }
}

uint16_t sample_ndis_transmit_chain(uint32_t off, uint32_t seg);
__attribute__((used)) uint16_t sample_ndis_transmit_chain(uint32_t off, uint32_t seg) {
    uint32_t a = seg << 16 | off; /* MACDS, TxBufDescr, ReqHandle, ProtID */
    uint32_t d = fr32(a, 2);
    uint16_t handle = fr16(a, 6), protocol_id = fr16(a, 8);
    uint16_t immediate = fr16(d, 0), blocks = fr16(d, 6);
    if (!bound) return INVALID_FUNCTION;
    if (immediate > 64 || blocks > MAX_BLOCKS) return INVALID_PARAMETER;
    uint32_t total = immediate;
    for (uint16_t b = 0; b < blocks; ++b) total += fr16(d, (uint16_t)(8 + b * 8 + 2));
    if (total == 0 || total > MAX_FRAME) return INVALID_PARAMETER;
    uint16_t n = 0;
    uint32_t imm = fr32(d, 2);
    for (uint16_t i = 0; i < immediate; ++i) frame[n++] = fr8(imm, i);
    for (uint16_t b = 0; b < blocks; ++b) {
        uint16_t len = fr16(d, (uint16_t)(8 + b * 8 + 2));
        uint32_t p = fr32(d, (uint16_t)(8 + b * 8 + 4));
        for (uint16_t i = 0; i < len; ++i) frame[n++] = fr8(p, i);
    }
    frame_length = n;

    /* The frame comes straight back: indicate it while the protocol takes indications. */
    if (indications_off == 0) {
        uint32_t buf = far_of(frame), ind = far_of(&indicate);
        indicate = 0xFF;
        --indications_off;
        uint16_t w[] = {mac_id(), n, n < LOOKAHEAD ? n : LOOKAHEAD, (uint16_t)(buf >> 16), (uint16_t)buf,
                        (uint16_t)(ind >> 16), (uint16_t)ind, protocol_ds};
        call_protocol(3, w, 8);
        if (indicate == 0xFF) ++indications_off; /* a cleared byte keeps them off until IndicationOn */
    }
    if (handle != 0) {
        uint16_t w[] = {protocol_id, mac_id(), handle, SUCCESS, protocol_ds};
        call_protocol(2, w, 5);
    }
    indication_complete();
    return REQUEST_QUEUED;
}

uint16_t sample_ndis_transfer_data(uint32_t off, uint32_t seg);
__attribute__((used)) uint16_t sample_ndis_transfer_data(uint32_t off, uint32_t seg) {
    uint32_t a = seg << 16 | off; /* MACDS, TDBufDescr, FrameOffset, BytesCopied */
    uint32_t d = fr32(a, 2), copied_at = fr32(a, 8);
    uint16_t from = fr16(a, 6), copied = 0, blocks = fr16(d, 0);
    if (blocks > MAX_BLOCKS) return INVALID_PARAMETER;
    for (uint16_t b = 0; b < blocks; ++b) {
        uint16_t len = fr16(d, (uint16_t)(2 + b * 8 + 2));
        uint32_t p = fr32(d, (uint16_t)(2 + b * 8 + 4));
        for (uint16_t i = 0; i < len && from < frame_length; ++i) fw8(p, i, frame[from++]), ++copied;
    }
    fw16(copied_at, 0, copied);
    return SUCCESS;
}

uint16_t sample_ndis_receive_release(uint32_t off, uint32_t seg);
__attribute__((used)) uint16_t sample_ndis_receive_release(uint32_t off, uint32_t seg) {
    (void)off, (void)seg;
    return NOT_SUPPORTED; /* frames are never indicated with ReceiveChain */
}

uint16_t sample_ndis_indication_on(uint32_t off, uint32_t seg);
__attribute__((used)) uint16_t sample_ndis_indication_on(uint32_t off, uint32_t seg) {
    (void)off, (void)seg;
    if (indications_off < 0) ++indications_off;
    return SUCCESS;
}

uint16_t sample_ndis_indication_off(uint32_t off, uint32_t seg);
__attribute__((used)) uint16_t sample_ndis_indication_off(uint32_t off, uint32_t seg) {
    (void)off, (void)seg;
    --indications_off;
    return SUCCESS;
}

/* The handlers have external linkage and the plain C calling convention: only the thunks' assembly
 * calls them. */
NDIS_ENTRY(ndis_system_request, sample_ndis_system_request, 14);
NDIS_ENTRY(ndis_general_requests, sample_ndis_general_requests, 14);
NDIS_ENTRY(ndis_transmit_chain, sample_ndis_transmit_chain, 10);
NDIS_ENTRY(ndis_transfer_data, sample_ndis_transfer_data, 12);
NDIS_ENTRY(ndis_receive_release, sample_ndis_receive_release, 4);
NDIS_ENTRY(ndis_indication_on, sample_ndis_indication_on, 2);
NDIS_ENTRY(ndis_indication_off, sample_ndis_indication_off, 2);
extern char ndis_system_request[], ndis_general_requests[], ndis_transmit_chain[], ndis_transfer_data[],
    ndis_receive_release[], ndis_indication_on[], ndis_indication_off[];

/* ---- INIT ---- */

static uint8_t request[14]; /* the protocol manager's request block */

static int dos_open(const char* name, uint16_t* handle) {
    uint16_t ax = 0x3DC2; /* read/write, deny none, not inherited */
    uint8_t failed;
    __asm__ volatile("int $0x21\n\tsetc %1" : "+a"(ax), "=q"(failed) : "d"((uint16_t)(uint32_t)name) : "memory", "cc");
    *handle = ax;
    return failed ? -1 : 0;
}

static int dos_ioctl_read(uint16_t handle, void* block, uint16_t length) {
    uint16_t ax = 0x4402;
    uint8_t failed;
    __asm__ volatile("int $0x21\n\tsetc %1"
                     : "+a"(ax), "=q"(failed)
                     : "b"(handle), "c"(length), "d"((uint16_t)(uint32_t)block)
                     : "memory", "cc");
    return failed ? -1 : 0;
}

static void dos_close(uint16_t handle) {
    __asm__ volatile("int $0x21" : : "a"(0x3E00), "b"(handle) : "memory", "cc");
}

static int same_name(uint32_t far_text, const char* name, uint16_t max) {
    uint16_t i = 0;
    for (; i < max && name[i]; ++i)
        if (fr8(far_text, i) != (uint8_t)name[i]) return 0;
    return i < max && fr8(far_text, i) == 0;
}

/* The module configuration whose DRIVERNAME is `name`, or 0. The walk is bounded, so a broken
 * image cannot keep INIT going for ever. */
static uint32_t find_section(uint32_t module, const char* name) {
    for (int m = 0; module && m < 64; ++m, module = fr32(module, 0)) {
        uint32_t k = module + 24;
        for (int n = 0; k && n < 256; ++n, k = fr32(k, 0)) {
            if (!same_name(k + 8, "DRIVERNAME", 16) || fr16(k, 24) < 1) continue;
            if (fr16(k, 26) == 1 && same_name(k + 30, name, fr16(k, 28))) return module;
        }
    }
    return 0;
}

/* "<instance>: a b" on standard output. */
static void say(const char* a, const char* b) {
    static char line[96];
    uint16_t n = 0;
    const char* parts[4] = {sample.name, ": ", a, b};
    for (int p = 0; p < 4; ++p)
        for (const char* t = parts[p]; *t && n < sizeof line - 3; ++t) line[n++] = *t;
    line[n++] = '\r';
    line[n++] = '\n';
    line[n] = 0;
    sample_print(line);
}

int sample_ndis_init(struct sample* s) {
    uint16_t handle;
    if (dos_open("PROTMAN$", &handle) != 0) return 0; /* no NDIS here: a plain device driver */
    for (int i = 0; i < 14; ++i) request[i] = 0;
    request[0] = 1; /* GetProtocolManagerInfo */
    if (dos_ioctl_read(handle, request, 14) != 0 || get16(request + 2) != SUCCESS) {
        dos_close(handle);
        say("the protocol manager did not answer", "");
        return -1;
    }
    uint32_t section = find_section(get32(request + 4), s->name);
    if (!section) {
        dos_close(handle);
        say("no PROTOCOL.INI section has DRIVERNAME ", s->name);
        return -1;
    }

    uint16_t seg = this_segment();
    put16(common, 64);
    common[2] = 2; /* NDIS 2.0 */
    common[6] = 1; /* module version 1.0 */
    put32(common + 8, 1); /* binds at its upper boundary */
    for (uint16_t i = 0; i < 16; ++i) common[0x0C + i] = fr8(section, (uint16_t)(8 + i));
    common[0x0F + 0x0C] = 0;
    common[0x1C] = 1; /* MAC */
    common[0x1D] = 1;
    common[0x1F] = 1;
    put16(common + 0x22, seg);
    put32(common + 0x24, far_of(ndis_system_request));
    put32(common + 0x28, far_of(service_chars));
    put32(common + 0x2C, far_of(service_status));
    put32(common + 0x30, far_of(upper_dispatch));
    put16(service_chars, 100);
    put16(service_chars + 0x12, 6);
    put16(service_chars + 0x44, MAX_FRAME);
    put16(service_status, 100);
    put32(upper_dispatch, far_of(common));
    put32(upper_dispatch + 4, far_of(ndis_general_requests));
    put32(upper_dispatch + 8, far_of(ndis_transmit_chain));
    put32(upper_dispatch + 12, far_of(ndis_transfer_data));
    put32(upper_dispatch + 16, far_of(ndis_receive_release));
    put32(upper_dispatch + 20, far_of(ndis_indication_on));
    put32(upper_dispatch + 24, far_of(ndis_indication_off));

    for (int i = 0; i < 14; ++i) request[i] = 0;
    request[0] = 2; /* RegisterModule */
    put32(request + 4, far_of(common));
    int failed = dos_ioctl_read(handle, request, 14) != 0 || get16(request + 2) != SUCCESS;
    dos_close(handle);
    if (failed) {
        say("the protocol manager refused module ", (const char*)common + 0x0C);
        return -1;
    }
    say("registered as NDIS module ", (const char*)common + 0x0C);
    return 0;
}
