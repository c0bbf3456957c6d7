/* The NDIS side of the driver: Bind, the general requests, IndicationOn and IndicationOff, and the
 * timer handler's link check. */
#include "ndis/qiva/ndis.h"

#include "ndis/qiva/qiva.h"

/* Filled at Bind: ds is read from the protocol's common characteristics, and dispatch is a copy of
   the lower dispatch table the protocol's characteristics point to. */
struct binding binding;
/* Counter values taken at the last ClearStatistics. UpdateStatistics reports the difference, so
   the adapter's own counters are never reset. Before any clear they are 0 and the full totals are
   reported. */
static uint32_t rx_baseline, tx_baseline, missed_baseline;

/* DOS functions 35h and 25h. */
static farptr get_vector(uint8_t v) {
    /* DOS function 35h returns the vector in ES:BX. ES is saved and restored around the call
       because C code here relies on ES being the driver's segment. */
    uint16_t es, bx, ax = (uint16_t)(0x3500 | v);
    __asm__ volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %0\n\tpopw %%es"
                     : "=d"(es), "=b"(bx), "+a"(ax)
                     :
                     : "memory", "cc");
    return far_make(es, bx);
}

/* DOS function 25h takes the handler from DS:DX. DS is the driver's segment while C runs, so only
   the handler's offset is passed. */
static void set_vector(uint8_t v, uint16_t handler) {
    uint16_t ax = (uint16_t)(0x2500 | v);
    __asm__ volatile("int $0x21" : "+a"(ax) : "d"(handler) : "memory", "cc");
}

static void install_irq(uint8_t irq) {
    /* IRQs 0 to 7 sit on vectors 08h to 0Fh and IRQs 8 to 15 on 70h to 77h. For example, IRQ 10
       gives 10 + 68h = 72h. */
    uint8_t vector = (uint8_t)(irq < 8 ? irq + 8 : irq + 0x68);
    old_irq_vector = get_vector(vector);
    set_vector(vector, near(irq_entry));
    uint16_t port = irq < 8 ? 0x21 : 0xA1;
    /* Unmasks the line at the interrupt controller that serves it: port 21h for IRQs 0 to 7, A1h
       for 8 to 15. IRQ 11, for example, clears bit 3 at A1h. */
    outb(port, (uint8_t)(inb(port) & ~(1u << (irq & 7))));
}

/* System request: only Bind (opcode 2) is served, and only once. */
uint16_t system_request(farptr params) {
    struct adapter* a = &adapter;
    /* The request's opcode is at offset 2, the far pointer that receives our characteristics is at
       offset 6, and the protocol's common characteristics are at offset 10. */
    uint16_t opcode = fpeek16(fp_add(params, 2));
    farptr where = fpeek32(fp_add(params, 6));
    farptr protocol_chars = fpeek32(fp_add(params, 10));
    /* A second Bind is refused because MAC_STATUS_BOUND stays set once the first succeeds. */
    if ((mac_status.status.mac_status & MAC_STATUS_BOUND) || opcode != NDIS_SYSTEM_INITIATE_BIND) return NDIS_GENERAL_FAILURE;

    (void)hw_start_at_bind(a);
    mac_status.status.mac_status |= MAC_STATUS_OPERATIONAL | MAC_STATUS_BOUND;
    (void)configure_media(a, a->media_select);

    mac_chars.interrupt_level = a->info.irq;
    near_copy(mac_chars.permanent_address, a->info.permanent_address, 6);
    near_copy(mac_chars.current_address, a->info.current_address, 6);
    /* Link speed is in bits per second. Any other speed value leaves the previous link_speed in
       place. */
    if (a->speed == 10) mac_chars.link_speed = 10000000ul;
    else if (a->speed == 100) mac_chars.link_speed = 100000000ul;
    else if (a->speed == 1000) mac_chars.link_speed = 1000000000ul;
    a->info.speed = a->speed;
    a->info.duplex = a->duplex;
    a->lookahead = 64;
    near_set(a->mc, 0, sizeof a->mc);
    a->mc_count = 0;
    a->info.multicast_count = 0;
    mac_chars.tx_queue_depth = a->tx_ring_size;
    mac_chars.tx_block = 1514;
    /* Total transmit capacity is one maximal frame per ring slot. With 16 slots that is 1514 × 16
       = 24224. */
    mac_chars.tx_capacity = (uint16_t)(1514u * a->tx_ring_size);

    /* Hands the protocol our common characteristics through the pointer it supplied. */
    fpoke32(where, far_of(&common_chars));
    binding.ds = fpeek16(fp_add(protocol_chars, NDIS_CC_MODULE_DS));
    /* The data path calls the protocol through this copy, so it must be in place before the
       adapter interrupt is installed below. */
    far_copy(far_of(&binding.dispatch), fpeek32(fp_add(protocol_chars, NDIS_CC_LOWER_DISPATCH)), sizeof binding.dispatch);

    /* Both vectors are swapped with interrupts disabled, so neither the adapter nor the timer can
       interrupt between saving the old vector and installing the new one. */
    uint16_t f = irq_save();
    install_irq(a->info.irq);
    old_timer_vector = get_vector(8);
    set_vector(8, near(timer_entry));
    irq_restore(f);
    /* Nothing else would ever start the link check: without it a cable plugged in after bind
     * would never bring the link up. */
    arm_timer(a, 4000);

    a->lookahead = 64;
    restore_int_mask(a);
    return NDIS_SUCCESS;
}

/* ---------------------------------------------------------------- general requests */

static int is_group(farptr address) { return fpeek8(address) & 1; }

/* Broadcast means all six bytes are FFh. */
static int is_broadcast(farptr address) {
    for (uint8_t i = 0; i < 6; ++i)
        if (fpeek8(fp_add(address, i)) != 0xFF) return 0;
    return 1;
}

/* Linear search comparing the first 6 bytes of each used entry. It returns the entry's index, or
   -1 when the address is absent. */
static int find_multicast(farptr address) {
    for (uint16_t i = 0; i < multicast_list.count; ++i) {
        uint8_t j = 0;
        while (j < 6 && multicast_list.entries[i][j] == fpeek8(fp_add(address, j))) ++j;
        if (j == 6) return i;
    }
    return -1;
}

/* Rebuilds the controller's list from the NDIS list, enabling each copied entry. With an empty
   list, only entry 0 has enable cleared. */
static void rebuild_controller_list(struct adapter* a) {
    a->mc_count = multicast_list.count;
    for (uint16_t i = 0; i < multicast_list.count; ++i) {
        near_copy(a->mc[i].address, multicast_list.entries[i], 6);
        a->mc[i].enable = 1;
    }
    if (!multicast_list.count) a->mc[0].enable = 0;
    a->info.multicast_count = a->mc_count;
}

static uint16_t general_request(struct adapter* a, uint16_t opcode, uint16_t param1, farptr param2) {
    /* Read once, so every check in one request sees the same open state. */
    uint32_t open = mac_status.status.mac_status & MAC_STATUS_OPEN;
    switch (opcode) {
        case 3: /* SetStationAddress */
            if (open) return NDIS_INVALID_FUNCTION;
            /* A group address (low bit of the first byte set) cannot be a station address. The new
               address goes into mac_chars only and reaches the controller at OpenAdapter. */
            if (is_group(param2)) return NDIS_INVALID_PARAMETER;
            far_copy(far_of(mac_chars.current_address), param2, 6);
            return NDIS_SUCCESS;
        case 4: /* OpenAdapter */
            if (open) return NDIS_INVALID_FUNCTION;
            near_copy(a->info.current_address, mac_chars.current_address, 6);
            program_station_address(a, a->info.current_address);
            hw_start_adapter(a);
            mac_status.status.mac_status |= MAC_STATUS_OPEN;
            return NDIS_SUCCESS;
        case 5: /* CloseAdapter */
            if (!open) return NDIS_INVALID_FUNCTION;
            mac_status.status.mac_status &= ~MAC_STATUS_OPEN;
            near_set(multicast_list.entries, 0, sizeof multicast_list.entries);
            multicast_list.count = 0;
            near_set(a->mc, 0, sizeof a->mc);
            a->mc_count = 0;
            a->info.multicast_count = 0;
            program_hash_filter(a);
            return NDIS_SUCCESS;
        case 6: /* ResetMAC */
            /* While a reset is pending, a further ResetMAC succeeds without starting another
               reset. */
            if (!(a->flags & DF_RESET_PENDING)) {
                a->flags |= DF_RESET_PENDING;
                reset_controller(a);
            }
            return NDIS_SUCCESS;
        case 7: /* SetPacketFilter */
            /* Only bits 0 to 2 are accepted. With 0 or bit 0 set, every controller multicast entry
               is disabled (0) or enabled (any other value). The hash filter is reprogrammed unless
               bit 2 is set. For example, 3 enables all entries and reprograms the filter, while 4
               touches neither. */
            if (param1 > 7) return NDIS_INVALID_PARAMETER;
            mac_status.status.packet_filter = param1;
            if (param1 == 0 || (param1 & 1))
                for (uint8_t i = 0; i < 8; ++i) a->mc[i].enable = param1 ? 1 : 0;
            if (!(param1 & 4)) program_hash_filter(a);
            return NDIS_SUCCESS;
        case 8: /* AddMulticastAddress */
            /* Address checks come first, so a bad or duplicate address reports invalid parameter
               even when the adapter is closed or the list is full. */
            if (!is_group(param2) || is_broadcast(param2) || find_multicast(param2) >= 0)
                return NDIS_INVALID_PARAMETER;
            /* 8 is the capacity of both multicast_list.entries and the controller's mc table. */
            if (multicast_list.count >= 8 || !open) return NDIS_INVALID_FUNCTION;
            far_copy(far_of(multicast_list.entries[multicast_list.count]), param2, 6);
            ++multicast_list.count;
            rebuild_controller_list(a);
            program_hash_filter(a);
            return NDIS_SUCCESS;
        case 9: { /* DeleteMulticastAddress */
            int i = is_group(param2) && !is_broadcast(param2) ? find_multicast(param2) : -1;
            if (i < 0) return NDIS_INVALID_PARAMETER;
            if (!open) return NDIS_INVALID_FUNCTION;
            uint16_t last = (uint16_t)(multicast_list.count - 1);
            /* Deletes by moving the last entry, all 16 bytes, into the freed slot, so order is not
               kept. For example, with count 3, deleting index 0 moves entry 2 to 0 and leaves
               count 2. */
            near_copy(multicast_list.entries[i], multicast_list.entries[last], 16);
            near_set(multicast_list.entries[last], 0, 16);
            multicast_list.count = last;
            rebuild_controller_list(a);
            program_hash_filter(a);
            return NDIS_SUCCESS;
        }
        case 10: /* UpdateStatistics */
            if (!open) return NDIS_INVALID_FUNCTION;
            /* Unsigned subtraction stays correct when a counter has wrapped past its baseline. */
            mac_status.status.fields[STATUS_RX_TOTAL] = a->info.rx_ok - rx_baseline;
            mac_status.status.fields[STATUS_TX_TOTAL] = a->info.tx_ok - tx_baseline;
            mac_status.status.fields[STATUS_NO_BUFFER] = a->rx_missed - missed_baseline;
            return NDIS_SUCCESS;
        case 11: /* ClearStatistics */
            if (!open) return NDIS_INVALID_FUNCTION;
            mac_status.status.fields[STATUS_RX_TOTAL] = 0;
            mac_status.status.fields[STATUS_TX_TOTAL] = 0;
            mac_status.status.fields[STATUS_NO_BUFFER] = 0;
            rx_baseline = a->info.rx_ok;
            tx_baseline = a->info.tx_ok;
            missed_baseline = a->rx_missed;
            return NDIS_SUCCESS;
        case 12: /* Interrupt */
            /* The flag is set before the reset, so code that runs during or after reset_controller
               can see that this request caused it. */
            a->flags |= DF_INT_PENDING;
            reset_controller(a);
            return NDIS_SUCCESS;
        case 14: /* SetLookAhead */
            /* Lookahead only grows. For example, from 64, a request for 128 sets 128, a later
               request for 32 succeeds leaving 128, and 300 is rejected. */
            if (param1 <= a->lookahead) return NDIS_SUCCESS;
            if (param1 > 256) return NDIS_INVALID_PARAMETER;
            a->lookahead = param1;
            return NDIS_SUCCESS;
        /* Opcodes above SetLookAhead never get here, because general_requests refuses them first. */
        default: /* 0, 1, 2, 13 */
            return NDIS_NOT_SUPPORTED;
    }
}

uint16_t general_requests(farptr params) {
    /* The caller's block has the opcode at offset 2, param2 (a far pointer) at 4 and param1 at 8. */
    uint16_t opcode = fpeek16(fp_add(params, 2));
    farptr param2 = fpeek32(fp_add(params, 4));
    uint16_t param1 = fpeek16(fp_add(params, 8));
    if (opcode > NDIS_GR_SET_LOOKAHEAD) return NDIS_NOT_SUPPORTED;
    /* The request runs with interrupts disabled, so the adapter interrupt never sees a multicast
       list or filter midway through a change. */
    uint16_t f = irq_save();
    uint16_t result = general_request(&adapter, opcode, param1, param2);
    irq_restore(f);
    return result;
}

/* ---------------------------------------------------------------- indications */

int16_t indication_nesting;

/* Only the stored mask changes while the register reads 0. The register itself is written only
   when it already holds a nonzero mask. */
void receive_interrupts(struct adapter* a, int on) {
    if (on)
        a->int_mask |= 0x000000C2ul;
    else
        a->int_mask &= ~0x000000C2ul;
    if (reg_read(a, QIV_INTMASK)) reg_write(a, QIV_INTMASK, a->int_mask);
}

uint16_t indication_off(farptr params) {
    (void)params;
    /* Interrupts are left disabled on return. Each Off lowers the nesting count and masks receive
       interrupts. */
    irq_off();
    --indication_nesting;
    receive_interrupts(&adapter, 0);
    return NDIS_SUCCESS;
}

uint16_t indication_on(farptr params) {
    (void)params;
    irq_off();
    /* Receive interrupts return only when the count climbs back to 0. For example, two Offs give
       -2, the first On gives -1 and leaves them off, and the second On gives 0 and re-enables
       them. */
    if (++indication_nesting == 0) receive_interrupts(&adapter, 1);
    return NDIS_SUCCESS;
}

/* ---------------------------------------------------------------- timer */

void timer_tick(void) {
    struct adapter* a = &adapter;
    /* Does nothing until the timer is armed. */
    if (!(a->flags & DF_TIMER_ARMED)) return;
    /* A countdown of n runs link_tick on the (n+1)th tick after arming. */
    if (a->timer_countdown == 0) {
        /* The flag is cleared before link_tick, so any re-arm made inside link_tick is not undone
           afterwards. */
        a->flags &= (uint16_t)~DF_TIMER_ARMED;
        link_tick(a, a->media_select);
    } else {
        --a->timer_countdown;
    }
}
