/* The controller and its PHYs: register and MII access, the rings, station address and hash
 * filter, media configuration and the link check. Resident: bind and the timer handler use all of
 * it after initialisation. Every hardware wait is bounded. */
#include "ndis/qiva/qiva.h"

/* Load-time code: it runs once, from the last part of initialisation, and is given up with it. */
#define LOAD_TIME __attribute__((section(".load_text")))

/* ---------------------------------------------------------------- time */

static uint16_t pit_count(void) {
    outb(0x43, 0x00); /* latch channel 0 */
    uint8_t lo = inb(0x40);
    uint8_t hi = inb(0x40);
    return (uint16_t)(lo | hi << 8);
}

/* One unit is 2387 counts of the interval timer (2 ms); channel 0 counts down and wraps. */
void wait_units(uint16_t n) {
    while (n--) {
        uint16_t start = pit_count();
        while ((uint16_t)(start - pit_count()) < 2387) {
        }
    }
}

/* ---------------------------------------------------------------- registers */

uint32_t reg_read(struct adapter* a, uint16_t reg) { return inl((uint16_t)(a->info.io_base + reg)); }
void reg_write(struct adapter* a, uint16_t reg, uint32_t v) { outl((uint16_t)(a->info.io_base + reg), v); }
static void reg_set(struct adapter* a, uint16_t reg, uint32_t bits) { reg_write(a, reg, reg_read(a, reg) | bits); }
static void reg_clear(struct adapter* a, uint16_t reg, uint32_t bits) { reg_write(a, reg, reg_read(a, reg) & ~bits); }
/* Initialisation writes are read back so that each has reached the controller. */
static void reg_init(struct adapter* a, uint16_t reg, uint32_t v) {
    reg_write(a, reg, v);
    (void)reg_read(a, reg);
}

/* ---------------------------------------------------------------- MII and EEPROM */

static uint16_t mii_finish(struct adapter* a) {
    for (uint16_t i = 0; i < 512; ++i) {
        wait_units(1);
        if (!(reg_read(a, MIICTL) & MII_BUSY)) break;
    }
    return (uint16_t)(reg_read(a, MIICTL) >> MII_DATA_SHIFT);
}

uint16_t mii_read(struct adapter* a, uint8_t phy, uint8_t reg) {
    reg_write(a, MIICTL, (uint32_t)(reg & 31) << MII_REG_SHIFT | (uint32_t)(phy & 31) << MII_PHY_SHIFT | MII_BUSY);
    return mii_finish(a);
}

void mii_write(struct adapter* a, uint8_t phy, uint8_t reg, uint16_t v) {
    reg_write(a, MIICTL, (uint32_t)v << MII_DATA_SHIFT | (uint32_t)(reg & 31) << MII_REG_SHIFT |
                             (uint32_t)(phy & 31) << MII_PHY_SHIFT | MII_OP_WRITE | MII_BUSY);
    (void)mii_finish(a);
}

static void mii_modify(struct adapter* a, uint8_t phy, uint8_t reg, uint16_t value, uint16_t mask) {
    uint16_t old = mii_read(a, phy, reg);
    mii_write(a, phy, reg, (uint16_t)((old & ~mask) | (value & mask)));
}

/* Up to 1024 reads until `bit` of `reg` reads `want`; the last value read. */
static uint16_t mii_poll(struct adapter* a, uint8_t phy, uint8_t reg, uint16_t bit, int want) {
    uint16_t v = 0;
    for (uint16_t i = 0; i < 1024; ++i) {
        v = mii_read(a, phy, reg);
        if (((v & bit) != 0) == (want != 0)) break;
        wait_units(1);
    }
    return v;
}

static uint16_t mii_read_twice(struct adapter* a, uint8_t phy, uint8_t reg) {
    (void)mii_read(a, phy, reg);
    return mii_read(a, phy, reg);
}

LOAD_TIME uint16_t eeprom_read(struct adapter* a, uint8_t addr) {
    reg_write(a, EECTL, (uint32_t)addr << EE_ADDR_SHIFT | EE_OP_READ | EE_BUSY);
    for (uint16_t i = 0; i < 100; ++i) {
        uint32_t v = reg_read(a, EECTL);
        wait_units(1);
        if (!(v & EE_BUSY)) break;
    }
    return (uint16_t)(reg_read(a, EECTL) >> 16);
}

/* ---------------------------------------------------------------- reset, rings, start */

void soft_reset_pulse(struct adapter* a, uint16_t wait) {
    uint32_t v = reg_read(a, CHIPCTL);
    reg_write(a, CHIPCTL, v | CHIPCTL_RESET);
    wait_units(wait);
    reg_write(a, CHIPCTL, v & 0x00007FFFul);
}

static void stop_engine(struct adapter* a, uint16_t reg) {
    reg_clear(a, reg, 1);
    for (uint16_t i = 0; i < 1000 && (reg_read(a, reg) & 1); ++i) wait_units(1);
}

static volatile uint32_t* desc_at(uint16_t ring, uint8_t i) {
    return (volatile uint32_t*)(uint32_t)(uint16_t)(ring + i * DESC_SIZE);
}

void ring_reset_tx(struct adapter* a) {
    /* The free list of request blocks, chained through their first field. */
    uint16_t seg = cur_seg();
    for (uint8_t i = 0; i < a->tx_ring_size; ++i) {
        uint16_t block = (uint16_t)(a->req_blocks + i * REQ_BLOCK_SIZE);
        uint32_t next = i + 1 < a->tx_ring_size ? far_make(seg, (uint16_t)(block + REQ_BLOCK_SIZE)) : 0;
        *(volatile uint32_t*)(uint32_t)block = next;
        volatile uint32_t* d = desc_at(a->tx_ring, i);
        d[0] = d[1] = d[2] = 0;
        d[3] = i + 1 == a->tx_ring_size ? DESC_RING_END : 0;
    }
    a->free_head = far_make(seg, a->req_blocks);
    a->free_tail = far_make(seg, (uint16_t)(a->req_blocks + (a->tx_ring_size - 1) * REQ_BLOCK_SIZE));
    a->tx_next = a->tx_done = 0;
    a->tx_free = a->tx_ring_size;
    a->imm_next = a->imm_slots;
}

void ring_reset_rx(struct adapter* a) {
    uint16_t seg = cur_seg();
    for (uint8_t i = 0; i < a->rx_ring_size; ++i) {
        volatile uint32_t* d = desc_at(a->rx_ring, i);
        d[0] = 0;
        d[2] = a->rx_buf_phys[i];
        d[3] = RX_BUF_SIZE | (i + 1 == a->rx_ring_size ? DESC_RING_END : 0);
        d[1] = 0xC0000000ul;
        /* slot information: near pointer to the next slot's, far pointer to the buffer */
        uint16_t info = (uint16_t)(a->rx_slot_info + i * 6);
        uint16_t next = (uint16_t)(a->rx_slot_info + (i + 1 == a->rx_ring_size ? 0 : (i + 1) * 6));
        *(volatile uint16_t*)(uint32_t)info = next;
        *(volatile uint32_t*)(uint32_t)(uint16_t)(info + 2) = far_make(seg, a->rx_buf[i]);
    }
    a->rx_index = 0;
}

void start_tx_rx(struct adapter* a) {
    reg_clear(a, TXCTL, 0x00010000ul);
    reg_write(a, TXDESC, a->tx_ring_phys);
    reg_write(a, REG08, 0);
    reg_set(a, TXCTL, TXCTL_ENABLE);
    reg_write(a, RXDESC, a->rx_ring_phys);
    reg_write(a, REG18, 0);
    reg_set(a, RXCTL, RXCTL_ENABLE | RXCTL_POLL);
}

int claim_interrupt(struct adapter* a) {
    reg_write(a, INTMASK, 0);
    uint32_t s = reg_read(a, INTSTS);
    if (!(s & a->int_mask)) return 0;
    reg_write(a, INTSTS, s);
    a->pending_status = s;
    return 1;
}

void restore_int_mask(struct adapter* a) { reg_write(a, INTMASK, a->int_mask); }

/* ---------------------------------------------------------------- station address, hash filter */

unsigned hash_index(const uint8_t* address) {
    uint32_t crc = 0xFFFFFFFFul;
    for (uint8_t i = 0; i < 6; ++i) {
        uint8_t byte = address[i];
        for (uint8_t b = 0; b < 8; ++b) {
            uint32_t top = crc >> 31;
            crc <<= 1;
            if (top != ((byte >> b) & 1u)) crc ^= 0x04C11DB7ul;
        }
    }
    return (unsigned)(crc & 63);
}

static void hash_write_bit(struct adapter* a, unsigned n) {
    uint16_t reg = n < 32 ? HASH0 : HASH1;
    reg_write(a, reg, 1ul << (n & 31));
    (void)reg_read(a, reg);
}

static void write_station_address(struct adapter* a, const uint8_t* b) {
    outw((uint16_t)(a->info.io_base + RXMACCTL_ADDR), (uint16_t)(b[0] | b[1] << 8));
    reg_write(a, STADDR, (uint32_t)b[2] | (uint32_t)b[3] << 8 | (uint32_t)b[4] << 16 | (uint32_t)b[5] << 24);
}

void program_station_address(struct adapter* a, const uint8_t* b) {
    critical_enter(a);
    write_station_address(a, b);
    hash_write_bit(a, hash_index(b));
    critical_leave(a);
}

void program_hash_filter(struct adapter* a) {
    critical_enter(a);
    uint32_t half[2] = {0, 0};
    reg_write(a, HASH0, 0);
    reg_write(a, HASH1, 0);
    for (uint16_t i = 0; i < a->mc_count && i < 8; ++i) {
        unsigned n = hash_index(a->mc[i].address);
        half[n >> 5] |= 1ul << (n & 31);
        reg_write(a, n < 32 ? HASH0 : HASH1, half[n >> 5]);
    }
    critical_leave(a);
}

/* ---------------------------------------------------------------- final initialisation */

LOAD_TIME static void phy_scan(struct adapter* a) {
    a->phy_count = 0;
    for (uint8_t k = 0; k < 32; ++k) {
        uint8_t addr = k == 0 ? 1 : k == 1 ? 0 : k;
        uint16_t s = mii_read_twice(a, addr, MII_STATUS);
        if (s == 0x0000 || s == 0xFFFF) continue;
        if (a->phy_count >= MAX_PHYS) continue;
        struct phy_entry* p = &a->phys[a->phy_count++];
        p->address = addr;
        p->id1 = mii_read(a, addr, MII_ID1);
        p->id2 = (uint16_t)(mii_read(a, addr, MII_ID2) & 0xFFF0);
        p->media = 0;
        if (s & 0x0008) p->media |= MEDIA_AUTO;
        if (s & 0x0800) p->media |= MEDIA_UTP;
        if (s & 0x1000) p->media |= MEDIA_UTPFULL;
        if (s & 0x2000) p->media |= MEDIA_FAST;
        if (s & 0x4000) p->media |= MEDIA_FASTFULL;
        p->kind = 1;
    }
}

LOAD_TIME int hw_final_init(struct adapter* a) {
    reg_write(a, INTMASK, 0);
    (void)reg_read(a, INTSTS);
    soft_reset_pulse(a, 1);
    ring_reset_tx(a);
    ring_reset_rx(a);

    uint8_t* perm = a->info.permanent_address;
    if (a->info.address_source & APC_LOAD_BYTE) {
        a->info.rgmii = (reg_read(a, STACTL) & STACTL_RGMII) ? 1 : 0;
        uint16_t w = (uint16_t)(reg_read(a, RXMACCTL) >> 16);
        uint32_t s = reg_read(a, STADDR);
        perm[0] = (uint8_t)w;
        perm[1] = (uint8_t)(w >> 8);
        for (uint8_t i = 0; i < 4; ++i) perm[2 + i] = (uint8_t)(s >> (8 * i));
    } else if (reg_read(a, REG38) & REG38_EEPROM_PRESENT) {
        for (uint8_t i = 0; i < 3; ++i) {
            uint16_t w = eeprom_read(a, (uint8_t)(EE_WORD_MAC + i));
            perm[2 * i] = (uint8_t)w;
            perm[2 * i + 1] = (uint8_t)(w >> 8);
        }
        a->info.rgmii = (eeprom_read(a, EE_WORD_CONFIG) & EE_CONFIG_RGMII) ? 1 : 0;
    } else {
        return 7;
    }
    near_copy(a->info.current_address, perm, 6);

    uint8_t rev = a->info.revision;
    reg_clear(a, TXCTL, 0x00010000ul);
    (void)reg_read(a, TXCTL);
    reg_init(a, TXDESC, a->tx_ring_phys);
    reg_init(a, REG08, 0);
    reg_init(a, RXDESC, a->rx_ring_phys);
    reg_init(a, REG18, 0);
    a->int_mask = 0x000100CFul | (rev >= 1 ? 0x80000000ul : 0);
    if (rev == 1) {
        /* the adapter's own configuration register 0xFC */
        outl(0xCF8, 0x800000FCul | (uint32_t)a->pci_bus << 16 | (uint32_t)a->pci_devfn << 8);
        outl(0xCFC, 0x20000000ul);
    }
    reg_init(a, TXCTL, reg_read(a, TXCTL) & ~0x00000C00ul);
    reg_init(a, TXCTL, reg_read(a, TXCTL) | 0x00001C00ul);
    reg_init(a, CHIPCTL, 0);
    reg_init(a, RXCTL, rev == 2 ? 0x081E1C00ul : 0x001E1C00ul);
    reg_init(a, TXMACCTL, TXMACCTL_INIT);
    reg_init(a, RXMACCTL, rev == 2 ? 0x00002ED0ul : 0x00000E50ul);
    reg_init(a, STACTL, 0x00000001ul);
    reg_init(a, PMCTL, 0);
    reg_init(a, REG34, 0);
    reg_init(a, REG38, 0);
    reg_init(a, EECTL, 0);
    reg_init(a, REG48, rev == 1 ? 0x80000000ul : 0);
    reg_init(a, REG4C, 0);
    reg_init(a, REG54, 0);
    reg_init(a, RGDELAY, 0);
    reg_init(a, REG5C, 0);
    reg_init(a, HASH0, 0);
    reg_write(a, HASH1, 0);
    (void)reg_read(a, HASH0);
    reg_init(a, WUFCTL, 0);
    reg_init(a, WUFDATA, 0);
    reg_init(a, REG78, 0);
    reg_init(a, REG7A, 0x00000001ul);
    reg_init(a, REG7C, rev == 2 ? 0x000000CFul : 0);
    program_station_address(a, a->info.current_address);

    phy_scan(a);
    return a->phy_count ? 0 : 7;
}

/* ---------------------------------------------------------------- bind and open */

uint16_t hw_start_at_bind(struct adapter* a) {
    (void)claim_interrupt(a);
    a->pending_status = 0;
    stop_engine(a, TXCTL);
    stop_engine(a, RXCTL);
    soft_reset_pulse(a, 1);
    ring_reset_tx(a);
    if (a->info.link_state == LINK_UP) {
        start_tx_rx(a);
        ring_reset_rx(a);
        reg_set(a, RXCTL, RXCTL_ENABLE | RXCTL_POLL);
    }
    return 0;
}

void hw_start_adapter(struct adapter* a) {
    /* Opened again after a close, the engines have kept running and the controller keeps its
     * place in the rings: given the ring addresses again it would go back to their first
     * descriptors, away from the driver's indices. */
    if (!(reg_read(a, TXCTL) & TXCTL_ENABLE) || !(reg_read(a, RXCTL) & RXCTL_ENABLE)) start_tx_rx(a);
    restore_int_mask(a);
}

/* What a reset must leave as the driver had set it, in the order it is given back. */
static const uint8_t held_registers[HELD_REGISTERS] = {HASH0, HASH1, TXCTL, RXCTL, INTMASK};

/* The reset of ResetMAC and the Interrupt request. Both engines are stopped before the pulse so
 * that nothing moves in the rings while the driver lines them up again; what the driver had set
 * is kept for reset_release. */
void reset_hold(struct adapter* a, uint32_t* held) {
    for (uint8_t i = 0; i < HELD_REGISTERS; ++i) held[i] = reg_read(a, held_registers[i]);
    stop_engine(a, TXCTL);
    stop_engine(a, RXCTL);
    soft_reset_pulse(a, 10);
}

/* Out of the reset the controller starts both rings again at their first descriptors: it is
 * told where they are and gets its station address, hash filter, engines and interrupt mask
 * back, with a poll demand to each engine that was on (the transmit engine's only when frames
 * wait in its ring). */
void reset_release(struct adapter* a, uint32_t* held, int tx_waiting) {
    reg_write(a, TXDESC, a->tx_ring_phys);
    reg_write(a, REG08, 0);
    reg_write(a, RXDESC, a->rx_ring_phys);
    reg_write(a, REG18, 0);
    write_station_address(a, a->info.current_address);
    held[2] &= ~TXCTL_POLL;
    if (tx_waiting && (held[2] & TXCTL_ENABLE)) held[2] |= TXCTL_POLL;
    if (held[3] & RXCTL_ENABLE) held[3] |= RXCTL_POLL;
    for (uint8_t i = 0; i < HELD_REGISTERS; ++i) reg_write(a, held_registers[i], held[i]);
}

/* ---------------------------------------------------------------- media */

#define PHY_IS(p, i1, i2) ((p)->id1 == (i1) && (p)->id2 == (i2))

static void seq_0141(struct adapter* a, uint8_t phy) {
    if (a->info.rgmii) {
        mii_write(a, phy, 0x1B, 0x808B);
        mii_write(a, phy, 0x14, 0x0CE1);
    } else {
        mii_write(a, phy, 0x1B, 0x808F);
        mii_write(a, phy, 0x14, 0x0C60);
    }
}

static void seq_004d(struct adapter* a, uint8_t phy) {
    mii_write(a, phy, 0x14, 0x002E);
    mii_write(a, phy, 0x1D, 0x0000);
    wait_units(1);
    mii_write(a, phy, 0x1E, 0x034E);
}

static const uint16_t seq_0282_pairs[9][2] = {
    {0x8805, 0xB03E}, {0x8808, 0xE110}, {0x8806, 0xB03E}, {0x8807, 0xFF00}, {0x880E, 0xB4D3},
    {0x880F, 0xB4D3}, {0x8810, 0xB4D3}, {0x8817, 0x1C00}, {0x300D, 0x0001},
};

static void seq_0282(struct adapter* a, uint8_t phy) {
    for (uint8_t i = 0; i < 100; ++i) {
        mii_write(a, phy, 0x15, 0x1001);
        wait_units(1);
        if ((mii_read(a, phy, 0x15) & 0xF00F) == 0x1001) {
            if (!(mii_read_twice(a, phy, MII_CONTROL) & CTL_RESET)) break;
        }
    }
    mii_write(a, phy, 0x12, 0x0007);
    for (uint8_t i = 0; i < 9; ++i) {
        mii_write(a, phy, 0x10, seq_0282_pairs[i][0]);
        mii_write(a, phy, 0x11, seq_0282_pairs[i][1]);
    }
    mii_write(a, phy, 0x12, 0x0002);
    mii_write(a, phy, 0x1C, 0x7417);
    mii_write(a, phy, 0x16, (uint16_t)(mii_read_twice(a, phy, 0x16) | 0x3000));
    if (a->info.rgmii) mii_write(a, phy, 0x17, (uint16_t)(mii_read_twice(a, phy, 0x17) | 0x0040));
    if (a->info.subsystem_vendor == QIV_VENDOR && a->info.device_id == QIV_DEVICE_A && a->info.revision == 1)
        mii_write(a, phy, 0x16, (uint16_t)(mii_read_twice(a, phy, 0x16) & ~0x0007u));
}

/* W = write, M = modify: register, value, mask */
static const uint16_t seq_0007_steps[19][4] = {
    {'W', 0x1F, 0x52B5, 0}, {'W', 0x10, 0xAF8A, 0}, {'M', 0x12, 0x0000, 0x0000}, {'M', 0x11, 0x0008, 0x000C},
    {'W', 0x10, 0x8F8A, 0}, {'W', 0x10, 0xAF86, 0}, {'M', 0x12, 0x0008, 0x000C}, {'M', 0x11, 0x0000, 0x0000},
    {'W', 0x10, 0x8F86, 0}, {'W', 0x10, 0xAF82, 0}, {'M', 0x12, 0x0000, 0x0000}, {'M', 0x11, 0x0100, 0x0180},
    {'W', 0x10, 0x8F82, 0}, {'W', 0x1F, 0x0000, 0}, {'W', 0x1F, 0x0001, 0}, {'M', 0x11, 0x0010, 0x0010},
    {'M', 0x11, 0x0007, 0x0007}, {'M', 0x11, 0x0000, 0x0010}, {'W', 0x1F, 0x0000, 0},
};

static void seq_0007(struct adapter* a, uint8_t phy) {
    for (uint8_t i = 0; i < 19; ++i) {
        const uint16_t* s = seq_0007_steps[i];
        if (s[0] == 'W')
            mii_write(a, phy, (uint8_t)s[1], s[2]);
        else
            mii_modify(a, phy, (uint8_t)s[1], s[2], s[3]);
    }
}

static void set_mac_mode(struct adapter* a, uint16_t speed, uint8_t duplex) {
    struct phy_entry* p = &a->phys[a->current_phy];
    uint8_t phy = (uint8_t)p->address;
    a->speed = speed;
    a->duplex = duplex;
    uint32_t v = reg_read(a, STACTL) & ~(0x00001C00ul | STACTL_GIGABIT);
    v |= speed == 10 ? STACTL_SPEED_10 : speed == 100 ? STACTL_SPEED_100 : STACTL_AUTONEG_1000;
    if (duplex == DUPLEX_FULL) v |= STACTL_FULL_DUPLEX;
    v |= STACTL_EXTERNAL;
    if (a->info.rgmii) {
        v |= STACTL_RGMII_MODE;
        if (a->info.revision == 0) {
            reg_write(a, RGDELAY, 0x441);
            reg_write(a, RGDELAY, 0x440);
        } else {
            reg_write(a, RGDELAY, 0x4A1);
            reg_write(a, RGDELAY, 0x4A0);
        }
        if (PHY_IS(p, 0x0020, 0x60C0)) {
            mii_write(a, phy, 0x18, 0xF1C7);
            wait_units(1000);
            mii_write(a, phy, 0x1C, 0x8C00);
        } else if (PHY_IS(p, 0x0143, 0xBCA0)) {
            mii_write(a, phy, 0x18, 0x81E7);
            wait_units(1000);
            mii_write(a, phy, 0x1C, 0x8804);
        } else if (PHY_IS(p, 0x004D, 0xD010) && a->info.revision <= 1) {
            reg_write(a, RGDELAY, 0x4C9);
        } else if (PHY_IS(p, 0x0007, 0x0420)) {
            reg_write(a, RGDELAY, 0x491);
        }
    } else if (a->info.revision == 0 && speed == 1000 &&
               ((a->info.subsystem_vendor == 0x1019 && a->info.subsystem_id == 0x1B82) ||
                a->info.subsystem_id == 0x0191)) {
        v = (v & ~STACTL_GIGABIT) | 0x02000000ul;
    }
    reg_write(a, STACTL, v);
    uint32_t w = 0x2300;
    if (speed == 1000) w |= 0xC000;
    if (duplex == DUPLEX_HALF) {
        w |= 0x1C04;
        reg_write(a, REG54, 0x0F);
        reg_set(a, RXMACCTL, 0x08);
    }
    reg_set(a, TXMACCTL, w);
    reg_clear(a, RXMACCTL, 0x01);
}

static void resolve_speed_duplex(struct adapter* a, uint16_t* speed, uint8_t* duplex) {
    struct phy_entry* p = &a->phys[a->current_phy];
    uint8_t phy = (uint8_t)p->address;
    *speed = 10;
    *duplex = DUPLEX_HALF;
    mii_write(a, phy, MII_ADVERTISE, 0x0DE1);
    if (PHY_IS(p, 0x0000, 0x8200)) {
        if (mii_read(a, phy, MII_CONTROL) & 0x0100) *duplex = DUPLEX_FULL;
        if (mii_read(a, phy, 0x19) & 0x0001) *speed = 100;
        return;
    }
    uint16_t adv = mii_read(a, phy, MII_ADVERTISE);
    uint16_t partner = mii_read(a, phy, MII_PARTNER);
    uint16_t exp = mii_read(a, phy, MII_EXPANSION);
    if (a->info.device_id == QIV_DEVICE_B) {
        mii_write(a, phy, MII_1000_CONTROL, 0x0200);
        if ((partner & 0x8000) && (exp & EXP_PAGE_RECEIVED)) {
            uint16_t v = (uint16_t)((mii_read(a, phy, MII_1000_STATUS) >> 2) & mii_read(a, phy, MII_1000_CONTROL));
            if (v & 0x0200) {
                *speed = 1000;
                *duplex = DUPLEX_FULL;
                return;
            }
            if (v & 0x0100) {
                *speed = 1000;
                return;
            }
        }
    } else {
        mii_write(a, phy, MII_1000_CONTROL, 0x0000);
    }
    uint16_t common = partner & adv;
    if (common & 0x0140) *duplex = DUPLEX_FULL;
    if (common & 0x0180) *speed = 100;
}

static uint16_t autonegotiate(struct adapter* a) {
    struct phy_entry* p = &a->phys[a->current_phy];
    uint8_t phy = (uint8_t)p->address;
    if (a->autoneg) {
        uint16_t control = (uint16_t)(mii_read(a, phy, MII_CONTROL) | 0x1200);
        if (PHY_IS(p, 0x0141, 0x0CC0)) {
            seq_0141(a, phy);
            control |= 0x8000;
        } else if (PHY_IS(p, 0x001C, 0xC910) || PHY_IS(p, 0x0000, 0x8200)) {
            control = 0x9000;
        } else if (PHY_IS(p, 0x004D, 0xD010)) {
            seq_004d(a, phy);
            control = 0x9000;
        } else if (PHY_IS(p, 0x0282, 0xF010)) {
            seq_0282(a, phy);
        } else if (PHY_IS(p, 0x0007, 0x0420)) {
            seq_0007(a, phy);
        }
        mii_write(a, phy, MII_CONTROL, control);
        (void)mii_poll(a, phy, MII_CONTROL, CTL_RESET, 0);
        (void)mii_poll(a, phy, MII_STATUS, STATUS_AUTONEG_DONE, 1);
    }
    uint16_t status = mii_poll(a, phy, MII_STATUS, STATUS_LINK, 1);
    if (a->autoneg) {
        uint16_t speed;
        uint8_t duplex;
        resolve_speed_duplex(a, &speed, &duplex);
        set_mac_mode(a, speed, duplex);
    }
    return status;
}

uint16_t configure_media(struct adapter* a, uint32_t media) {
    if (!(media & a->media_mask)) return 3;
    a->selected_media = media;
    uint16_t speed = 10, control = 0, result = 0, status = 0;
    uint8_t duplex = DUPLEX_HALF;

    if (media == MEDIA_AUTO) {
        a->autoneg = 1;
        for (uint8_t i = 0; i < a->phy_count; ++i) {
            if (!(a->phys[i].media & MEDIA_AUTO)) continue;
            a->current_phy = i;
            status = autonegotiate(a);
            if (status & STATUS_LINK) break;
        }
        goto done;
    }

    a->autoneg = 0;
    {
        uint8_t found = 0xFF;
        for (uint8_t i = 0; i < a->phy_count; ++i)
            if (a->phys[i].media & media) {
                found = i;
                break;
            }
        if (found == 0xFF) {
            result = 3;
            goto done;
        }
        a->current_phy = found;
    }
    struct phy_entry* p = &a->phys[a->current_phy];
    uint8_t phy = (uint8_t)p->address;
    for (uint8_t i = 0; i < a->phy_count; ++i) {
        if (i == a->current_phy)
            mii_modify(a, phy, MII_CONTROL, 0, CTL_ISOLATE);
        else
            mii_write(a, (uint8_t)a->phys[i].address, MII_CONTROL, 0x1400);
    }
    switch (media) {
        case MEDIA_UTP: control = 0x0000; break;
        case MEDIA_UTPFULL: control = 0x0100; duplex = DUPLEX_FULL; break;
        case MEDIA_FAST: control = 0x2000; speed = 100; break;
        case MEDIA_FASTFULL: control = 0x2100; speed = 100; duplex = DUPLEX_FULL; break;
        case 0x1000: control = 0x0140; speed = 1000; duplex = DUPLEX_FULL; break;
        case 0x0800: control = 0x0000; break;
        case 0x2000: control = 0x0100; duplex = DUPLEX_FULL; break;
        default: result = 3; goto done;
    }
    if (PHY_IS(p, 0x0141, 0x0CC0)) {
        seq_0141(a, phy);
        control |= 0x8000;
    } else if (PHY_IS(p, 0x001C, 0xC910)) {
        control |= 0x8000;
    } else if (PHY_IS(p, 0x004D, 0xD010)) {
        seq_004d(a, phy);
        control |= 0x8000;
    } else if (PHY_IS(p, 0x0282, 0xF010)) {
        seq_0282(a, phy);
    } else if (PHY_IS(p, 0x0007, 0x0420)) {
        seq_0007(a, phy);
        control = 0x0000;
        mii_write(a, phy, 0x1F, 0x0001);
        mii_modify(a, phy, 0x1B, 0, 0x8000);
        mii_modify(a, phy, 0x1B, 0, 0x8000);
        mii_write(a, phy, 0x1F, 0x0000);
    }
    {
        uint16_t adv = 0x01E1;
        if (!(control & 0x2000)) adv &= (uint16_t)~0x0180u;
        if (!(control & 0x0100)) adv &= (uint16_t)~0x0140u;
        mii_write(a, phy, MII_ADVERTISE, adv);
    }
    if (media == MEDIA_UTP || media == MEDIA_UTPFULL || media == MEDIA_FAST || media == MEDIA_FASTFULL ||
        media == 0x1000)
        mii_write(a, phy, MII_CONTROL, control);
    if (PHY_IS(p, 0x0141, 0x0CC0) || PHY_IS(p, 0x004D, 0xD010)) (void)mii_poll(a, phy, MII_CONTROL, CTL_RESET, 0);
    set_mac_mode(a, speed, duplex);
    status = mii_poll(a, phy, MII_STATUS, STATUS_LINK, 1);

done:
    a->info.link_state = (status & STATUS_LINK) ? LINK_UP : LINK_DOWN;
    return result;
}

/* ---------------------------------------------------------------- link check */

void arm_timer(struct adapter* a, uint16_t ms) {
    uint16_t ticks = ms / 54;
    if (ticks < 1) ticks = 1;
    if (ticks > 255) ticks = 255;
    a->timer_countdown = (uint8_t)ticks;
    a->flags |= DF_TIMER_ARMED;
}

void link_tick(struct adapter* a, uint32_t media) {
    if (a->info.link_state == LINK_DOWN) {
        uint16_t s = 0;
        for (uint8_t i = 0; i < a->phy_count; ++i) {
            s = mii_read_twice(a, (uint8_t)a->phys[i].address, MII_STATUS);
            a->current_phy = i;
            if (s & STATUS_LINK) {
                a->info.link_state = LINK_UP;
                break;
            }
        }
        a->info.last_phy_status = s;
        if (a->info.link_state == LINK_UP) {
            (void)configure_media(a, media);
            a->info.link_state = LINK_UP;
        }
    } else {
        struct phy_entry* p = &a->phys[a->current_phy];
        uint16_t s = mii_read_twice(a, (uint8_t)p->address, MII_STATUS);
        if (!(s & STATUS_LINK)) {
            a->info.link_state = LINK_DOWN;
            if (a->autoneg) {
                mii_write(a, (uint8_t)p->address, MII_CONTROL, CTL_RESET);
                (void)mii_poll(a, (uint8_t)p->address, MII_CONTROL, CTL_RESET, 0);
            }
        }
        a->info.last_phy_status = s;
    }
    arm_timer(a, 4000);
    if (++a->ticks_without_rx > 60) {
        a->info.link_state = LINK_DOWN;
        a->ticks_without_rx = 0;
    }
}
