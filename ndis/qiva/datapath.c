/* Frames: TransmitChain and TransferData, the adapter interrupt with its event loop over the
 * rings, and the calls into the bound protocol. */
#include "ndis/qiva/ndis.h"
#include "ndis/qiva/qiva.h"


/* Per transmit slot: the frame's first request block. */
#define TX_SLOT_BLOCK(a, i) (*(farptr*)(uint32_t)(uint16_t)((a)->tx_slot_info + (i) * 8))

/* The fragments one after the other into the transmit buffer (ndis/qiva/resident.c). */
void gather_copy(farptr dst, uint16_t fragments, uint16_t total) __attribute__((regparm(3)));

/* Request blocks lie in the driver's segment; their links are far pointers. */
static struct req_block* block_at(farptr p) { return (struct req_block*)(uint32_t)fp_off(p); }

/* The frame being indicated, for TransferData. */
static uint16_t indicated_length;
static uint16_t indicated_slot_info;
static uint8_t indicate_rx, indicate_int, indicate_reset;

/* ---------------------------------------------------------------- calls into the protocol
 *
 * Far calls through the copy of its lower dispatch table, the arguments pushed in the standard's
 * order (the protocol removes them), its AX back. The protocol may change any register but SS:SP;
 * DS, ES and EBP are kept around the call and the direction flag is cleared after it. The module
 * identifier and the protocol's data segment are pushed from where they are kept. */
#define UPCALL_SAVE "pushl %%ebp\n\tpushw %%ds\n\tpushw %%es\n\t"
#define UPCALL_RESTORE "popw %%es\n\tpopw %%ds\n\tpopl %%ebp\n\tcld"
#define UPCALL_CLOBBERS "memory", "cc"

static void transmit_confirm_call(uint16_t protocol, uint16_t handle) {
    uint32_t b = protocol, c = handle;
    __asm__ volatile(UPCALL_SAVE
                     "pushw %%bx\n\tpushw %[mac]\n\tpushw %%cx\n\tpushw %[ok]\n\tpushw %[ds]\n\t"
                     "lcallw *%[entry]\n\t" UPCALL_RESTORE
                     : "+b"(b), "+c"(c)
                     : [mac] "m"(common_chars.module_id), [ok] "i"(NDIS_SUCCESS), [ds] "m"(binding.ds),
                       [entry] "m"(binding.dispatch.transmit_confirm)
                     : "eax", "edx", "esi", "edi", UPCALL_CLOBBERS);
}

static void receive_lookahead_call(uint16_t length, uint16_t available, farptr buffer, uint8_t* indicate) {
    uint32_t b = length, c = available, d = fp_seg(buffer), si = fp_off(buffer), di = near(indicate);
    __asm__ volatile(UPCALL_SAVE
                     "pushw %[mac]\n\tpushw %%bx\n\tpushw %%cx\n\tpushw %%dx\n\tpushw %%si\n\t"
                     "pushw %%cs\n\tpushw %%di\n\tpushw %[ds]\n\t"
                     "lcallw *%[entry]\n\t" UPCALL_RESTORE
                     : "+b"(b), "+c"(c), "+d"(d), "+S"(si), "+D"(di)
                     : [mac] "m"(common_chars.module_id), [ds] "m"(binding.ds),
                       [entry] "m"(binding.dispatch.receive_lookahead)
                     : "eax", UPCALL_CLOBBERS);
}

static void status_call(uint8_t* indicate, uint16_t opcode) {
    uint32_t b = near(indicate), c = opcode;
    __asm__ volatile(UPCALL_SAVE
                     "pushw %[mac]\n\tpushw %[zero]\n\tpushw %%cs\n\tpushw %%bx\n\tpushw %%cx\n\tpushw %[ds]\n\t"
                     "lcallw *%[entry]\n\t" UPCALL_RESTORE
                     : "+b"(b), "+c"(c)
                     : [mac] "m"(common_chars.module_id), [zero] "i"(0), [ds] "m"(binding.ds),
                       [entry] "m"(binding.dispatch.status)
                     : "eax", "edx", "esi", "edi", UPCALL_CLOBBERS);
}

static void indication_complete_call(void) {
    __asm__ volatile(UPCALL_SAVE "pushw %[mac]\n\tpushw %[ds]\n\tlcallw *%[entry]\n\t" UPCALL_RESTORE
                     :
                     : [mac] "m"(common_chars.module_id), [ds] "m"(binding.ds),
                       [entry] "m"(binding.dispatch.indication_complete)
                     : "eax", "ebx", "ecx", "edx", "esi", "edi", UPCALL_CLOBBERS);
}

/* ---------------------------------------------------------------- transmit */

static struct req_block* take_block(struct adapter* a) {
    struct req_block* b = block_at(a->free_head);
    a->free_head = b->next;
    if (!a->free_head) a->free_tail = 0;
    b->next = 0;
    return b;
}

static void give_back_block(struct adapter* a, farptr p) {
    block_at(p)->next = 0;
    if (a->free_tail)
        block_at(a->free_tail)->next = p;
    else
        a->free_head = p;
    a->free_tail = p;
}

/* (transmit done + ring size - transmit next - 1) modulo the ring size, both indices inside it. */
static uint8_t free_slots(struct adapter* a) {
    int8_t n = (int8_t)(a->tx_done - a->tx_next - 1);
    return (uint8_t)(n < 0 ? n + a->tx_ring_size : n);
}

/* The index after `i` in a ring of `size`. */
static uint8_t ring_next(uint8_t i, uint8_t size) { return (uint8_t)(i + 1 == size ? 0 : i + 1); }

/* Bounded wait for the controller to take the poll demand. Running out leaves the frame queued:
 * the controller finds it on its next poll, and its completion is confirmed as usual. */
#define POLL_DEMAND_READS 10000u

static void transmit_frame(struct adapter* a, struct req_block* b) {
    critical_enter(a);
    uint8_t slot = a->tx_next;
    TX_SLOT_BLOCK(a, slot) = far_of(b);
    uint16_t total = (uint16_t)b->length;
    gather_copy(a->tx_buf[slot], near(b->fragments), total);
    volatile uint32_t* d = (volatile uint32_t*)(uint32_t)(uint16_t)(a->tx_ring + slot * QIV_DESC_SIZE);
    uint16_t command = QIV_TX_CMD_BASE;
    if (a->duplex == DUPLEX_HALF) {
        command |= QIV_TX_CMD_HALF_DUPLEX;
        if (a->speed == 1000) command |= QIV_TX_CMD_HALF_1000;
    }
    d[QIV_DESC_DW_STATUS] = total;
    d[QIV_DESC_DW_BUFFER] = a->tx_buf_phys[slot];
    d[QIV_DESC_DW_SIZE] = (d[QIV_DESC_DW_SIZE] & QIV_DESC_RING_END) | total;
    d[QIV_DESC_DW_FLAGS] = (uint32_t)(command | QIV_DESC_OWN >> 16) << 16;
    a->tx_next = ring_next(a->tx_next, a->tx_ring_size);
    reg_write(a, QIV_TXCTL, reg_read(a, QIV_TXCTL) | QIV_TXCTL_ENABLE | QIV_TXCTL_POLL);
    for (uint16_t i = 0; i < POLL_DEMAND_READS && (reg_read(a, QIV_TXCTL) & QIV_TXCTL_POLL); ++i) {
    }
    critical_leave(a);
}

/* What TransmitChain and TransferData are given: their parameters as the entry finds them (the
 * last pushed first) and the descriptors they point at. */
struct data_block {
    uint8_t pointer_type;
    uint8_t reserved;
    uint16_t length;
    farptr pointer;
} PACKED;
_Static_assert(sizeof(struct data_block) == NDIS_BLOCK_SIZE, "data block size");
_Static_assert(__builtin_offsetof(struct data_block, length) == NDIS_BLOCK_LENGTH, "data block length");
_Static_assert(__builtin_offsetof(struct data_block, pointer) == NDIS_BLOCK_POINTER, "data block pointer");

struct transmit_params {
    uint16_t mac_ds;
    farptr descriptor;
    uint16_t handle;
    uint16_t protocol;
} PACKED;

struct transmit_descriptor {
    uint16_t immediate_length;
    farptr immediate;
    uint16_t block_count;
    struct data_block blocks[NDIS_MAX_DATA_BLOCKS];
} PACKED;
_Static_assert(__builtin_offsetof(struct transmit_descriptor, immediate) == NDIS_TXD_IMMEDIATE, "TxImmedPtr");
_Static_assert(__builtin_offsetof(struct transmit_descriptor, block_count) == NDIS_TXD_BLOCK_COUNT, "TxDataCount");
_Static_assert(__builtin_offsetof(struct transmit_descriptor, blocks) == NDIS_TXD_BLOCKS, "TxDataBlk");

struct transfer_params {
    uint16_t mac_ds;
    farptr descriptor;
    uint16_t offset;
    farptr copied;
} PACKED;

struct transfer_descriptor {
    uint16_t block_count;
    struct data_block blocks[NDIS_MAX_DATA_BLOCKS];
} PACKED;
_Static_assert(__builtin_offsetof(struct transfer_descriptor, blocks) == NDIS_TDD_BLOCKS, "TDDataBlk");

uint16_t transmit_chain(farptr params) {
    struct adapter* a = &adapter;
    gs_load(fp_seg(params));
    const __seg_gs struct transmit_params* p = GS_AT(const struct transmit_params, params);
    farptr desc = p->descriptor;
    uint16_t handle = p->handle, protocol = p->protocol;
    uint16_t f = irq_save();
    uint16_t result = NDIS_REQUEST_QUEUED;
    if ((a->flags & DF_RESET_PENDING) || !(mac_status.status.mac_status & MAC_STATUS_OPEN)) {
        result = NDIS_INVALID_FUNCTION;
        goto out;
    }
    gs_load(fp_seg(desc));
    const __seg_gs struct transmit_descriptor* t = GS_AT(const struct transmit_descriptor, desc);
    uint16_t imm_length = t->immediate_length, blocks = t->block_count;
    if (imm_length > 64 || blocks > 8 || (!imm_length && !blocks)) {
        result = NDIS_INVALID_PARAMETER;
        goto out;
    }
    uint32_t total = imm_length;
    for (uint16_t i = 0; i < blocks; ++i) total += t->blocks[i].length;
    if (total == 0 || total > 1514) {
        result = NDIS_INVALID_PARAMETER;
        goto out;
    }
    if (free_slots(a) < 1 || !a->free_head) {
        ++a->info.tx_refused;
        result = NDIS_OUT_OF_RESOURCE;
        goto out;
    }
    struct req_block* b = take_block(a);
    b->handle = handle;
    b->protocol = protocol;
    b->length = total;
    for (uint16_t i = 0; i < blocks; ++i) {
        b->fragments[i + 1].length = t->blocks[i].length;
        b->fragments[i + 1].pointer = t->blocks[i].pointer;
    }
    /* fragment 0: the immediate data, copied into the next immediate-data slot */
    farptr imm = far_make(cur_seg(), a->imm_next);
    far_copy(imm, t->immediate, imm_length);
    uint16_t imm_after = (uint16_t)(a->imm_next + IMM_SLOT_SIZE);
    a->imm_next = imm_after >= a->imm_end ? a->imm_slots : imm_after;
    b->fragments[0].length = imm_length;
    b->fragments[0].pointer = imm;
    transmit_frame(a, b);
out:
    irq_restore(f);
    return result;
}

/* ---------------------------------------------------------------- receive */

uint16_t transfer_data(farptr params) {
    struct adapter* a = &adapter;
    gs_load(fp_seg(params));
    const __seg_gs struct transfer_params* p = GS_AT(const struct transfer_params, params);
    farptr desc = p->descriptor, copied_at = p->copied;
    uint16_t offset = p->offset;
    uint16_t to_go = offset < indicated_length ? (uint16_t)(indicated_length - offset) : 0;
    gs_load(fp_seg(desc));
    const __seg_gs struct transfer_descriptor* t = GS_AT(const struct transfer_descriptor, desc);
    uint16_t blocks = t->block_count;
    if (blocks > 8) blocks = 8;
    farptr src = fpeek32(fp_add(far_make(cur_seg(), indicated_slot_info), 2));
    uint16_t copied = 0;
    for (uint16_t i = 0; i < blocks && to_go; ++i) {
        uint16_t n = t->blocks[i].length;
        if (n > to_go) n = to_go;
        far_copy(t->blocks[i].pointer, fp_add(src, (uint16_t)(offset + copied)), n);
        copied = (uint16_t)(copied + n);
        to_go = (uint16_t)(to_go - n);
    }
    a->flags |= DF_TD_CALLED;
    fpoke16(copied_at, copied);
    return NDIS_SUCCESS;
}

/* Whether the packet filter the protocol set lets a frame through. The controller's own receive
 * filter is fixed (its address, broadcast, multicast by hash), so what the protocol has not asked
 * for is held back here: broadcast needs bit 1, directed and multicast frames bit 0; promiscuous
 * takes whatever the controller passes. A filter of 0 indicates nothing. */
static int filter_passes(farptr frame) {
    uint16_t filter = mac_status.status.packet_filter;
    if (filter & 4) return 1;
    gs_load(fp_seg(frame));
    const __seg_gs uint16_t* d = GS_AT(const uint16_t, frame);
    int broadcast = (d[0] & d[1] & d[2]) == 0xFFFF;
    return (filter & (broadcast ? 2 : 1)) != 0;
}

static void indicate_frame(struct adapter* a, uint16_t length, uint16_t slot_info) {
    a->flags &= (uint16_t)~DF_TD_CALLED;
    if (indication_nesting != 0) return;
    farptr buffer = fpeek32(fp_add(far_make(cur_seg(), slot_info), 2));
    if (!filter_passes(buffer)) return;
    a->flags |= DF_IC_OWED;
    irq_off();
    --indication_nesting;
    receive_interrupts(a, 0);
    irq_on();
    indicated_length = length;
    indicated_slot_info = slot_info;
    indicate_rx = 0xFF;
    receive_lookahead_call(length, a->lookahead, buffer, &indicate_rx);
    if (indicate_rx == 0xFF) {
        irq_off();
        ++indication_nesting;
        receive_interrupts(a, 1);
        irq_on();
    }
}

/* Status indication with its own indicate byte; 1 when the protocol left indications on. */
static int status_indication(uint8_t* indicate, uint16_t opcode) {
    irq_off();
    --indication_nesting;
    receive_interrupts(&adapter, 0);
    irq_on();
    *indicate = 0xFF;
    status_call(indicate, opcode);
    if (*indicate != 0xFF) return 0;
    irq_off();
    ++indication_nesting;
    receive_interrupts(&adapter, 1);
    irq_on();
    return 1;
}

static void event_loop(struct adapter* a) {
    for (;;) {
        uint32_t status = a->pending_status;
        a->pending_status = 0;
        /* The controller had no receive descriptor for a frame (at least one) since the last look. */
        if (status & QIV_INT_RX_NO_BUFFER) ++a->rx_missed;
        if (status & QIV_INT_TX_EVENTS) {
            while (a->tx_done != a->tx_next) {
                volatile uint32_t* d = (volatile uint32_t*)(uint32_t)(uint16_t)(a->tx_ring + a->tx_done * QIV_DESC_SIZE);
                if (d[QIV_DESC_DW_FLAGS] & QIV_DESC_OWN) break;
                critical_enter(a);
                farptr block = TX_SLOT_BLOCK(a, a->tx_done);
                d[QIV_DESC_DW_STATUS] = d[QIV_DESC_DW_FLAGS] = d[QIV_DESC_DW_BUFFER] = 0;
                d[QIV_DESC_DW_SIZE] = a->tx_done + 1 == a->tx_ring_size ? QIV_DESC_RING_END : 0;
                uint16_t handle = block_at(block)->handle;
                uint16_t protocol = block_at(block)->protocol;
                give_back_block(a, block);
                a->tx_done = ring_next(a->tx_done, a->tx_ring_size);
                ++a->info.tx_ok;
                critical_leave(a);
                if (handle) transmit_confirm_call(protocol, handle);
            }
        }
        if (status & QIV_INT_RX_EVENTS) {
            critical_enter(a);
            a->ticks_without_rx = 0;
            critical_leave(a);
            for (;;) {
                volatile uint32_t* d = (volatile uint32_t*)(uint32_t)(uint16_t)(a->rx_ring + a->rx_index * QIV_DESC_SIZE);
                if (d[QIV_DESC_DW_FLAGS] & QIV_DESC_OWN) break;
                if (d[QIV_DESC_DW_STATUS] & QIV_RX_GOOD) {
                    ++a->info.rx_ok;
                    indicate_frame(a, (uint16_t)(d[QIV_DESC_DW_STATUS] & QIV_RX_LENGTH_MASK),
                                   (uint16_t)(a->rx_slot_info + a->rx_index * 6));
                    irq_off();
                    /* a ResetMAC from inside the indication turns the ring: the frame is then
                     * at the new receive index */
                    d = (volatile uint32_t*)(uint32_t)(uint16_t)(a->rx_ring + a->rx_index * QIV_DESC_SIZE);
                }
                d[QIV_DESC_DW_STATUS] = 0;
                d[QIV_DESC_DW_FLAGS] &= 0xFFFF0000ul;
                d[QIV_DESC_DW_SIZE] = (d[QIV_DESC_DW_SIZE] & QIV_DESC_RING_END) | RX_BUF_SIZE;
                d[QIV_DESC_DW_FLAGS] = QIV_RXD_ARMED;
                a->rx_index = ring_next(a->rx_index, a->rx_ring_size);
            }
            reg_write(a, QIV_RXCTL, reg_read(a, QIV_RXCTL) | QIV_RXCTL_ENABLE | QIV_RXCTL_POLL);
        }
        uint32_t again = reg_read(a, QIV_INTSTS);
        if (!(again & a->int_mask)) return;
        reg_write(a, QIV_INTSTS, again);
        a->pending_status = again;
    }
}

/* ---------------------------------------------------------------- reset */

/* Set by a reset: completions and receptions may wait in the rings with their interrupt status
 * cleared by the reset, so the next run of the handler walks both rings whatever it claimed. */
static uint8_t rings_to_walk;

/* Turns `count` entries of `size` bytes (16 at most) at `base` by `by` places towards the start. */
static void turn(uint16_t base, uint16_t size, uint8_t count, uint8_t by) {
    uint8_t first[16];
    uint8_t* p = (uint8_t*)(uint32_t)base;
    uint16_t rest = (uint16_t)(size * (count - 1));
    while (by--) {
        near_copy(first, p, size);
        near_copy(p, p + size, rest);
        near_copy(p + rest, first, size);
    }
}

/* A descriptor ring turned the same way, `RING_END` left on its last descriptor. */
static void turn_ring(uint16_t ring, uint8_t count, uint8_t by) {
    turn(ring, QIV_DESC_SIZE, count, by);
    for (uint8_t i = 0; i < count; ++i) {
        volatile uint32_t* d = (volatile uint32_t*)(uint32_t)(uint16_t)(ring + i * QIV_DESC_SIZE);
        d[QIV_DESC_DW_SIZE] = (d[QIV_DESC_DW_SIZE] & ~QIV_DESC_RING_END) | (i + 1 == count ? QIV_DESC_RING_END : 0);
    }
}

/* How many descriptors from `from` on, at most `limit`, the controller has given back. */
static uint8_t given_back(uint16_t ring, uint8_t count, uint8_t from, uint8_t limit) {
    uint8_t n = 0;
    while (n < limit) {
        volatile uint32_t* d = (volatile uint32_t*)(uint32_t)(uint16_t)(ring + ((from + n) % count) * QIV_DESC_SIZE);
        if (d[QIV_DESC_DW_FLAGS] & QIV_DESC_OWN) break;
        ++n;
    }
    return n;
}

/* Index `i` of a ring of `n` after turning it by `by`. */
static uint8_t turned(uint8_t i, uint8_t by, uint8_t n) { return (uint8_t)((i + n - by) % n); }

/* Both rings turned so that the descriptor the controller would have taken next lies in slot 0,
 * where it starts after a reset. Frames sent but not yet confirmed, and frames received but not
 * yet indicated, move to the end of their ring with the driver's indices. The number of frames
 * still to send. */
static uint8_t line_up_rings(struct adapter* a) {
    uint8_t n = a->tx_ring_size;
    uint8_t outstanding = turned(a->tx_next, a->tx_done, n);
    uint8_t sent = given_back(a->tx_ring, n, a->tx_done, outstanding);
    uint8_t by = (uint8_t)((a->tx_done + sent) % n);
    turn_ring(a->tx_ring, n, by);
    turn(near(a->tx_buf), sizeof a->tx_buf[0], n, by);
    turn(near(a->tx_buf_phys), sizeof a->tx_buf_phys[0], n, by);
    turn(a->tx_slot_info, 8, n, by);
    a->tx_done = turned(a->tx_done, by, n);
    a->tx_next = turned(a->tx_next, by, n);

    /* Each receive slot's information goes with its descriptor and buffer; the links between
     * them stay in ring order. */
    n = a->rx_ring_size;
    by = (uint8_t)((a->rx_index + given_back(a->rx_ring, n, a->rx_index, n)) % n);
    turn_ring(a->rx_ring, n, by);
    turn(a->rx_slot_info, 6, n, by);
    for (uint8_t i = 0; i < n; ++i)
        *(volatile uint16_t*)(uint32_t)(uint16_t)(a->rx_slot_info + i * 6) =
            (uint16_t)(a->rx_slot_info + (i + 1 == n ? 0 : (i + 1) * 6));
    a->rx_index = turned(a->rx_index, by, n);
    if (indicated_slot_info)
        indicated_slot_info =
            (uint16_t)(a->rx_slot_info + turned((uint8_t)((indicated_slot_info - a->rx_slot_info) / 6), by, n) * 6);
    return (uint8_t)(outstanding - sent);
}

/* The soft reset of ResetMAC and the Interrupt request, after which the controller and the
 * driver agree on the rings again: frames waiting to be sent go out, frames already sent are
 * confirmed and frames already received are indicated by the next run of the handler, and the
 * controller keeps its address, filter, engines and interrupt mask. */
void reset_controller(struct adapter* a) {
    uint32_t held[HELD_REGISTERS];
    critical_enter(a);
    reset_hold(a, held);
    reset_release(a, held, line_up_rings(a) != 0);
    rings_to_walk = 1;
    critical_leave(a);
}

/* ---------------------------------------------------------------- the handler */

/* What the handler does once the interrupt is claimed and acknowledged. */
static void serve(struct adapter* a) {
    if (rings_to_walk) {
        rings_to_walk = 0;
        a->pending_status |= QIV_INT_TX_EVENTS | QIV_INT_RX_EVENTS;
    }
    event_loop(a);
    irq_on();
    if ((a->flags & DF_INT_PENDING) && indication_nesting == 0) {
        a->flags &= (uint16_t)~DF_INT_PENDING;
        (void)status_indication(&indicate_int, 4);
        a->flags |= DF_IC_OWED;
    }
    if ((a->flags & DF_RESET_PENDING) && indication_nesting == 0) {
        (void)status_indication(&indicate_reset, 3);
        (void)status_indication(&indicate_reset, 5);
        a->flags |= DF_IC_OWED;
        a->flags &= (uint16_t)~DF_RESET_PENDING;
    }
    irq_off();
    restore_int_mask(a);
}

uint8_t isr_main(void) {
    struct adapter* a = &adapter;
    if (!claim_interrupt(a)) {
        restore_int_mask(a);
        return 1;
    }
    if (a->info.irq >= 8) outb(0xA0, 0x20);
    outb(0x20, 0x20);
    serve(a);
    return 0;
}

/* A reset raises no interrupt of its own: when no adapter interrupt has come since, the timer
 * handler runs the handler's work in its place, with the adapter's interrupts masked. */
uint8_t timer_service_wanted(void) {
    if (rings_to_walk) return 1;
    return (adapter.flags & (DF_INT_PENDING | DF_RESET_PENDING)) && indication_nesting == 0;
}

void timer_service(void) {
    struct adapter* a = &adapter;
    irq_off();
    a->pending_status = 0;
    (void)claim_interrupt(a);
    serve(a);
}

extern uint8_t in_ic;

uint8_t ic_wanted(void) {
    if (!(adapter.flags & DF_IC_OWED) || in_ic) return 0;
    in_ic = 1;
    adapter.flags &= (uint16_t)~DF_IC_OWED;
    return 1;
}

void ic_call(void) { indication_complete_call(); }
