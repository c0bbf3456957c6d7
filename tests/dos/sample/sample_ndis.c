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
#include "standards/ndis2.h"
#include "tests/dos/sample/sample.h"

#define RESIDENT __attribute__((section(".data")))

enum { MAX_FRAME = 1514, LOOKAHEAD = 64, MAX_BLOCKS = NDIS_MAX_DATA_BLOCKS };

/* The protocol's entries, through call_pascal of ndis_entry.S: its AX. */
uint16_t call_pascal(farptr target, const uint16_t* words, uint32_t count);

static uint8_t common[NDIS_CC_TABLE_SIZE] RESIDENT;
static uint8_t service_chars[NDIS_SSC_TABLE_SIZE] RESIDENT;
static uint8_t service_status[NDIS_SSS_TABLE_SIZE] RESIDENT;
static uint8_t upper_dispatch[NDIS_UD_TABLE_SIZE] RESIDENT;
static uint8_t protocol_lower[NDIS_LD_TABLE_SIZE] RESIDENT; /* the bound protocol's lower dispatch table */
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

static uint16_t fr16(farptr fp, uint16_t off) { return fpeek16(fp_add(fp, off)); }
static uint32_t fr32(farptr fp, uint16_t off) { return fpeek32(fp_add(fp, off)); }
static uint8_t fr8(farptr fp, uint16_t off) { return fpeek8(fp_add(fp, off)); }
static void fw8(farptr fp, uint16_t off, uint8_t v) { fpoke8(fp_add(fp, off), v); }
static void fw16(farptr fp, uint16_t off, uint16_t v) { fpoke16(fp_add(fp, off), v); }

static uint16_t mac_id(void) { return get16(common + NDIS_CC_MODULE_ID); }

/* Calls the entry at `entry` (NDIS_LD_*) of the protocol's lower dispatch table. */
static uint16_t call_protocol(uint16_t entry, const uint16_t* words, uint32_t count) {
    return call_pascal(get32(protocol_lower + entry), words, count);
}

uint16_t sample_ndis_system_request(farptr a);
uint16_t sample_ndis_system_request(farptr a) {
    /* a: TargetDS, Opcode, Param3, Param2, Param1 */
    if (fr16(a, 2) != NDIS_SYSTEM_INITIATE_BIND || bound) return NDIS_GENERAL_FAILURE;
    uint32_t theirs = fr32(a, 10), answer = fr32(a, 6);
    fw16(answer, 0, (uint16_t)far_of(common));
    fw16(answer, 2, cur_seg());
    protocol_ds = fr16(theirs, NDIS_CC_MODULE_DS);
    uint32_t lower = fr32(theirs, NDIS_CC_LOWER_DISPATCH);
    for (uint16_t i = 0; i < sizeof protocol_lower; ++i) protocol_lower[i] = fr8(lower, i);
    bound = 1;
    return NDIS_SUCCESS;
}

static void indication_complete(void) {
    uint16_t w[] = {mac_id(), protocol_ds};
    call_protocol(NDIS_LD_INDICATION_COMPLETE, w, 2);
}

uint16_t sample_ndis_general_requests(farptr a);
uint16_t sample_ndis_general_requests(farptr a) {
    /* a: MACDS, Opcode, Param2, Param1, ReqHandle, ProtID */
    switch (fr16(a, 2)) {
    case NDIS_GR_OPEN_ADAPTER:
    case NDIS_GR_CLOSE_ADAPTER:
    case NDIS_GR_SET_PACKET_FILTER:
        return NDIS_SUCCESS;
    case NDIS_GR_INTERRUPT_REQUEST: { /* answered by a Status indication */
        uint32_t ind = far_of(&indicate);
        indicate = 0xFF;
        uint16_t w[] = {mac_id(), 0, (uint16_t)(ind >> 16), (uint16_t)ind, NDIS_STATUS_INTERRUPT, protocol_ds};
        call_protocol(NDIS_LD_STATUS, w, 6);
        indication_complete();
        return NDIS_SUCCESS;
    }
    default:
        return NDIS_NOT_SUPPORTED;
    }
}

uint16_t sample_ndis_transmit_chain(farptr a);
uint16_t sample_ndis_transmit_chain(farptr a) {
    /* a: MACDS, TxBufDescr, ReqHandle, ProtID */
    uint32_t d = fr32(a, 2);
    uint16_t handle = fr16(a, 6), protocol_id = fr16(a, 8);
    uint16_t immediate = fr16(d, NDIS_TXD_IMMEDIATE_LENGTH), blocks = fr16(d, NDIS_TXD_BLOCK_COUNT);
    if (!bound) return NDIS_INVALID_FUNCTION;
    if (immediate > NDIS_TXD_MAX_IMMEDIATE || blocks > MAX_BLOCKS) return NDIS_INVALID_PARAMETER;
    uint32_t total = immediate;
    for (uint16_t b = 0; b < blocks; ++b) total += fr16(d, (uint16_t)(NDIS_TXD_BLOCKS + b * NDIS_BLOCK_SIZE + NDIS_BLOCK_LENGTH));
    if (total == 0 || total > MAX_FRAME) return NDIS_INVALID_PARAMETER;
    uint16_t n = 0;
    uint32_t imm = fr32(d, NDIS_TXD_IMMEDIATE);
    for (uint16_t i = 0; i < immediate; ++i) frame[n++] = fr8(imm, i);
    for (uint16_t b = 0; b < blocks; ++b) {
        uint16_t at = (uint16_t)(NDIS_TXD_BLOCKS + b * NDIS_BLOCK_SIZE);
        uint16_t len = fr16(d, (uint16_t)(at + NDIS_BLOCK_LENGTH));
        uint32_t p = fr32(d, (uint16_t)(at + NDIS_BLOCK_POINTER));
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
        call_protocol(NDIS_LD_RECEIVE_LOOKAHEAD, w, 8);
        if (indicate == 0xFF) ++indications_off; /* a cleared byte keeps them off until IndicationOn */
    }
    if (handle != 0) {
        uint16_t w[] = {protocol_id, mac_id(), handle, NDIS_SUCCESS, protocol_ds};
        call_protocol(NDIS_LD_TRANSMIT_CONFIRM, w, 5);
    }
    indication_complete();
    return NDIS_REQUEST_QUEUED;
}

uint16_t sample_ndis_transfer_data(farptr a);
uint16_t sample_ndis_transfer_data(farptr a) {
    /* a: MACDS, TDBufDescr, FrameOffset, BytesCopied */
    uint32_t d = fr32(a, 2), copied_at = fr32(a, 8);
    uint16_t from = fr16(a, 6), copied = 0, blocks = fr16(d, NDIS_TDD_BLOCK_COUNT);
    if (blocks > MAX_BLOCKS) return NDIS_INVALID_PARAMETER;
    for (uint16_t b = 0; b < blocks; ++b) {
        uint16_t at = (uint16_t)(NDIS_TDD_BLOCKS + b * NDIS_BLOCK_SIZE);
        uint16_t len = fr16(d, (uint16_t)(at + NDIS_BLOCK_LENGTH));
        uint32_t p = fr32(d, (uint16_t)(at + NDIS_BLOCK_POINTER));
        for (uint16_t i = 0; i < len && from < frame_length; ++i) fw8(p, i, frame[from++]), ++copied;
    }
    fw16(copied_at, 0, copied);
    return NDIS_SUCCESS;
}

uint16_t sample_ndis_receive_release(farptr a);
uint16_t sample_ndis_receive_release(farptr a) {
    (void)a;
    return NDIS_NOT_SUPPORTED; /* frames are never indicated with ReceiveChain */
}

uint16_t sample_ndis_indication_on(farptr a);
uint16_t sample_ndis_indication_on(farptr a) {
    (void)a;
    if (indications_off < 0) ++indications_off;
    return NDIS_SUCCESS;
}

uint16_t sample_ndis_indication_off(farptr a);
uint16_t sample_ndis_indication_off(farptr a) {
    (void)a;
    --indications_off;
    return NDIS_SUCCESS;
}

/* The entries of the upper dispatch table and the system request, in ndis_entry.S. */
extern char ndis_system_request[], ndis_general_requests[], ndis_transmit_chain[], ndis_transfer_data[],
    ndis_receive_release[], ndis_indication_on[], ndis_indication_off[];

/* ---- INIT ---- */

static uint8_t request[NDIS_PM_BLOCK_SIZE]; /* the protocol manager's request block */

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
    for (int m = 0; module && m < 64; ++m, module = fr32(module, NDIS_MOD_NEXT)) {
        uint32_t k = module + NDIS_MOD_FIRST_KEYWORD;
        for (int n = 0; k && n < 256; ++n, k = fr32(k, NDIS_KW_NEXT)) {
            if (!same_name(k + NDIS_KW_NAME, "DRIVERNAME", NDIS_NAME_SIZE) || fr16(k, NDIS_KW_PARAM_COUNT) < 1) continue;
            uint32_t param = k + NDIS_KW_PARAMS;
            if (fr16(param, NDIS_PARAM_TYPE) == NDIS_PARAM_STRING &&
                same_name(param + NDIS_PARAM_VALUE, name, fr16(param, NDIS_PARAM_LENGTH)))
                return module;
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
    for (unsigned i = 0; i < NDIS_PM_BLOCK_SIZE; ++i) request[i] = 0;
    request[NDIS_PM_OPCODE] = NDIS_PM_GET_PROTOCOL_MANAGER_INFO;
    if (dos_ioctl_read(handle, request, NDIS_PM_BLOCK_SIZE) != 0 || get16(request + NDIS_PM_STATUS) != NDIS_SUCCESS) {
        dos_close(handle);
        say("the protocol manager did not answer", "");
        return -1;
    }
    uint32_t section = find_section(get32(request + NDIS_PM_POINTER1), s->name);
    if (!section) {
        dos_close(handle);
        say("no PROTOCOL.INI section has DRIVERNAME ", s->name);
        return -1;
    }

    uint16_t seg = cur_seg();
    put16(common + NDIS_CC_SIZE, NDIS_CC_TABLE_SIZE);
    common[NDIS_CC_NDIS_MAJOR] = 2; /* NDIS 2.0 */
    common[NDIS_CC_MODULE_MAJOR] = 1; /* module version 1.0 */
    put32(common + NDIS_CC_FUNCTION_FLAGS, NDIS_BINDS_UPPER);
    for (uint16_t i = 0; i < NDIS_NAME_SIZE; ++i)
        common[NDIS_CC_MODULE_NAME + i] = fr8(section, (uint16_t)(NDIS_MOD_NAME + i));
    common[NDIS_CC_MODULE_NAME + NDIS_NAME_SIZE - 1] = 0;
    common[NDIS_CC_UPPER_LEVEL] = NDIS_LEVEL_MAC;
    common[NDIS_CC_UPPER_TYPE] = NDIS_INTERFACE_MAC;
    common[NDIS_CC_LOWER_TYPE] = 1;
    put16(common + NDIS_CC_MODULE_DS, seg);
    put32(common + NDIS_CC_SYSTEM_REQUEST, far_of(ndis_system_request));
    put32(common + NDIS_CC_SPECIFIC_CHARS, far_of(service_chars));
    put32(common + NDIS_CC_SPECIFIC_STATUS, far_of(service_status));
    put32(common + NDIS_CC_UPPER_DISPATCH, far_of(upper_dispatch));
    put16(service_chars + NDIS_SSC_SIZE, NDIS_SSC_TABLE_SIZE);
    put16(service_chars + NDIS_SSC_ADDRESS_LENGTH, 6);
    put16(service_chars + NDIS_SSC_MAX_FRAME, MAX_FRAME);
    put16(service_status + NDIS_SSS_SIZE, NDIS_SSS_TABLE_SIZE);
    put32(upper_dispatch + NDIS_UD_BACK, far_of(common));
    put32(upper_dispatch + NDIS_UD_GENERAL_REQUESTS, far_of(ndis_general_requests));
    put32(upper_dispatch + NDIS_UD_TRANSMIT_CHAIN, far_of(ndis_transmit_chain));
    put32(upper_dispatch + NDIS_UD_TRANSFER_DATA, far_of(ndis_transfer_data));
    put32(upper_dispatch + NDIS_UD_RECEIVE_RELEASE, far_of(ndis_receive_release));
    put32(upper_dispatch + NDIS_UD_INDICATION_ON, far_of(ndis_indication_on));
    put32(upper_dispatch + NDIS_UD_INDICATION_OFF, far_of(ndis_indication_off));

    for (unsigned i = 0; i < NDIS_PM_BLOCK_SIZE; ++i) request[i] = 0;
    request[NDIS_PM_OPCODE] = NDIS_PM_REGISTER_MODULE;
    put32(request + NDIS_PM_POINTER1, far_of(common));
    int failed = dos_ioctl_read(handle, request, NDIS_PM_BLOCK_SIZE) != 0 || get16(request + NDIS_PM_STATUS) != NDIS_SUCCESS;
    dos_close(handle);
    if (failed) {
        say("the protocol manager refused module ", (const char*)common + NDIS_CC_MODULE_NAME);
        return -1;
    }
    say("registered as NDIS module ", (const char*)common + NDIS_CC_MODULE_NAME);
    return 0;
}
