/* The end of initialisation: the dynamic area, the controller, the registration with the protocol
 * manager and the answer to DOS. This code, its data and the initialisation stack lie behind the
 * part of the initialisation image that laying out the rings writes over, so they stay intact
 * until the request is answered. */
#include "ndis/qiva/init.h"

#include "ndis/qiva/qiva.h"

void dos_close(uint16_t handle) {
    uint16_t ax = 0x3E00;
    __asm__ volatile("int $0x21" : "+a"(ax) : "b"(handle) : "memory", "cc");
}

int protman_request(uint16_t handle, struct protman_request* r) {
    uint16_t ax;
    uint8_t failed;
    __asm__ volatile("int $0x21\n\tsetc %1"
                     : "=a"(ax), "=qm"(failed)
                     : "a"(0x4402), "b"(handle), "c"(14), "d"(near(r))
                     : "memory", "cc");
    (void)ax;
    return !failed;
}

/* ---------------------------------------------------------------- the dynamic area */

/* Behind the resident part, in the segment: slot information, the rings, the request blocks and
 * the immediate-data slots. Behind them, in a block of their own that starts a segment, the
 * transmit and receive buffers: the memory DOS offered the driver beyond its segment is what
 * lets 16 slots of each kind and the stacks fit. DOS keeps all of it resident (the break
 * address). */
extern char init_start[];
static uint16_t area_next;
/* The end of the segment, or of the memory DOS offers when that ends sooner. */
static uint32_t area_limit = 0xFFFFul;
/* Where the memory DOS offers ends (linear), when DOS says (version 5 and later); 0 otherwise. */
static uint32_t offer_end;
static uint16_t buffers_seg;
static uint32_t buffers_next;

static int area_alloc(uint16_t size, uint16_t* at) {
    if ((uint32_t)area_next + size > area_limit) return 0;
    *at = area_next;
    area_next = (uint16_t)(area_next + size);
    return 1;
}

struct dma_descriptor {
    uint32_t size;
    uint32_t offset;
    uint16_t segment;
    uint16_t buffer_id;
    uint32_t physical;
} __attribute__((packed));

/* The physical address of a block the controller reaches: locked through Virtual DMA Services
 * when a memory manager provides them. 0 when the lock is refused. */
static int dma_address(uint16_t seg, uint16_t at, uint16_t size, uint32_t* physical) {
    if (!(fpeek8(far_make(0x0040, 0x007B)) & 0x20)) {
        *physical = (uint32_t)seg * 16 + at;
        return 1;
    }
    struct dma_descriptor d = {size, at, seg, 0, 0};
    uint8_t failed;
    uint32_t ax = 0x8103;
    __asm__ volatile("int $0x4B\n\tsetc %1" : "+a"(ax), "=qm"(failed) : "d"(0x0006), "D"(near(&d)) : "memory", "cc");
    if (failed) return 0;
    *physical = d.physical;
    return 1;
}

static uint16_t skip_to(uint32_t physical, uint16_t align) {
    return (uint16_t)((align - (physical & (align - 1))) & (align - 1));
}

/* An allocation in the segment that the controller reaches, its start moved up to the given
 * physical alignment. */
static int dma_alloc(uint16_t size, uint16_t align, uint16_t* at, uint32_t* physical) {
    uint16_t block;
    uint32_t phys;
    if (!area_alloc(size, &block) || !dma_address(cur_seg(), block, size, &phys)) return 0;
    uint16_t skip = skip_to(phys, align);
    *at = (uint16_t)(block + skip);
    *physical = phys + skip;
    return 1;
}

/* The same in the buffer block. */
static int buffer_alloc(uint16_t size, uint16_t align, farptr* at, uint32_t* physical) {
    uint32_t end = buffers_next + size;
    if (end > 0x10000ul || (offer_end && (uint32_t)buffers_seg * 16 + end > offer_end)) return 0;
    uint32_t phys;
    if (!dma_address(buffers_seg, (uint16_t)buffers_next, size, &phys)) return 0;
    uint16_t skip = skip_to(phys, align);
    *at = far_make(buffers_seg, (uint16_t)(buffers_next + skip));
    *physical = phys + skip;
    buffers_next = end;
    return 1;
}

static int ring_setting(uint8_t setting, uint8_t* size) {
    if (setting > MAX_SLOTS || (setting >= 1 && setting <= 3)) return 0;
    if (setting) *size = setting;
    return 1;
}

static uint16_t lay_out(struct adapter* a) {
    if (!ring_setting(a->tx_queue_setting, &a->tx_ring_size) || !ring_setting(a->rx_queue_setting, &a->rx_ring_size))
        return 10;
    uint8_t tx = a->tx_ring_size, rx = a->rx_ring_size;
    area_next = (uint16_t)((near(init_start) + 3) & ~3u);
    if (!area_alloc((uint16_t)(8 * tx), &a->tx_slot_info)) return 5;
    if (!area_alloc((uint16_t)(6 * rx), &a->rx_slot_info)) return 5;
    if (!dma_alloc((uint16_t)(QIV_DESC_SIZE * (tx + 1)), 16, &a->tx_ring, &a->tx_ring_phys)) return 5;
    area_next = (uint16_t)((area_next + 3) & ~3u);
    if (!area_alloc((uint16_t)(REQ_BLOCK_SIZE * tx), &a->req_blocks)) return 5;
    if (!dma_alloc((uint16_t)(QIV_DESC_SIZE * (rx + 1)), 16, &a->rx_ring, &a->rx_ring_phys)) return 5;
    if (!area_alloc((uint16_t)(IMM_SLOT_SIZE * tx), &a->imm_slots)) return 5;
    buffers_seg = (uint16_t)(cur_seg() + (area_next + 15u) / 16);
    buffers_next = 0;
    for (uint8_t i = 0; i < tx; ++i)
        if (!buffer_alloc(TX_BUF_SIZE, 4, &a->tx_buf[i], &a->tx_buf_phys[i])) return 5;
    for (uint8_t i = 0; i < rx; ++i)
        if (!buffer_alloc(RX_BUF_ALLOC, 8, &a->rx_buf[i], &a->rx_buf_phys[i])) return 5;
    return 0;
}

/* The break address: the end of the buffer block, from the driver's segment while it lies within
 * 64 KiB of it (as a driver's break address usually is), else from the buffer block's own. */
static farptr break_address(void) {
    uint32_t end = (uint32_t)buffers_seg * 16 + buffers_next, base = (uint32_t)cur_seg() * 16;
    if (end - base < 0x10000ul) return far_make(cur_seg(), (uint16_t)(end - base));
    return far_make(buffers_seg, (uint16_t)buffers_next);
}

/* ---------------------------------------------------------------- the request */

static void fail(farptr request) {
    dos_write("Initialization failure.\r\n");
    device_header.attributes = 0;
    device_header.name[0] = ' ';
    device_header.name[1] = ' ';
    fpoke32(fp_add(request, DOS_RH_INIT_BREAK), 0);
    fpoke8(fp_add(request, DOS_RH_INIT_UNITS), 0);
    fpoke16(fp_add(request, DOS_RH_STATUS), DOS_STATUS_DONE);
}

void driver_init(farptr request) {
    struct adapter* a = &adapter;
    uint16_t protman = 0;
    /* DOS 5 and later say where the memory offered to the driver ends. */
    if (dos_major() >= 5) {
        farptr end = fpeek32(fp_add(request, DOS_RH_INIT_BREAK));
        uint32_t linear = (uint32_t)fp_seg(end) * 16 + fp_off(end), base = (uint32_t)cur_seg() * 16;
        if (end && linear > base) {
            offer_end = linear;
            if (linear - base < area_limit) area_limit = linear - base;
        }
    }
    uint16_t early = init_early(a, &protman);
    if (early) {
        if (early == 2) dos_close(protman);
        fail(request);
        return;
    }
    /* The controller is set up before the module is registered, so that a failure here leaves
     * the protocol manager no tables that are about to go away. */
    int ok = lay_out(a) == 0;
    if (ok) ok = hw_final_init(a) == 0;
    if (ok) {
        struct protman_request r;
        near_set(&r, 0, sizeof r);
        r.opcode = 2;
        r.pointer1 = far_of(&common_chars);
        ok = protman_request(protman, &r);
    }
    dos_close(protman);
    if (!ok) {
        fail(request);
        return;
    }
    a->dynamic_end = area_next;
    farptr end = break_address();
    a->info.resident_end = fp_off(end);
    a->flags |= DF_INITIALISED;
    fpoke32(fp_add(request, DOS_RH_INIT_BREAK), end);
    fpoke8(fp_add(request, DOS_RH_INIT_UNITS), 0);
    fpoke16(fp_add(request, DOS_RH_STATUS), DOS_STATUS_DONE);
}
