/* The controller and its PHYs: register and MII access, the rings, station address and hash
 * filter, media configuration and the link check. Resident: bind and the timer handler use all of
 * it after initialisation. Every hardware wait is bounded. */
#include "chip/qiv_phy.h"
#include "ndis/qiva/qiva.h"

/* Load-time code: it runs once, from the last part of initialisation, and is given up with it. */
#define LOAD_TIME __attribute__((section(".load_text")))

/* Results of the final initialisation and of a media set. */
#define FINAL_INIT_OK 0
#define FINAL_INIT_NO_ADAPTER 7 /* no source for the station address, or no PHY answers */
#define MEDIA_SET 0
#define MEDIA_REFUSED 3

/* ---------------------------------------------------------------- time */

#define PIT_CHANNEL0 0x40
#define PIT_COMMAND 0x43
#define PIT_LATCH_CHANNEL0 0x00
/* One unit is 2 ms: 2387 counts of the 1.193 MHz interval timer. */
#define PIT_COUNTS_PER_UNIT 2387
/* The driver's timer counts the 18.2 Hz ticks of the BIOS clock. */
#define TIMER_TICK_MS 54
#define TIMER_TICKS_MAX 255
#define LINK_CHECK_MS 4000
/* Link checks without a frame received before the link is taken for down. */
#define LINK_TICKS_WITHOUT_RX 60

/* Bounds of the hardware waits: reads, each a unit apart. */
#define MII_BUSY_POLLS 512
#define MII_BIT_POLLS 1024
#define EEPROM_BUSY_POLLS 100
#define ENGINE_STOP_POLLS 1000
#define RGMII_CLOCK_UNITS 1000

static uint16_t pit_count(void) {
    outb(PIT_COMMAND, PIT_LATCH_CHANNEL0);
    uint8_t lo = inb(PIT_CHANNEL0);
    uint8_t hi = inb(PIT_CHANNEL0);
    return (uint16_t)(lo | hi << 8);
}

/* Channel 0 counts down and wraps. */
void wait_units(uint16_t n) {
    while (n--) {
        uint16_t start = pit_count();
        while ((uint16_t)(start - pit_count()) < PIT_COUNTS_PER_UNIT) {
        }
    }
}

/* ---------------------------------------------------------------- registers */

static void reg_set(struct adapter* a, uint16_t reg, uint32_t bits) { reg_write(a, reg, reg_read(a, reg) | bits); }
static void reg_clear(struct adapter* a, uint16_t reg, uint32_t bits) { reg_write(a, reg, reg_read(a, reg) & ~bits); }
/* Initialisation writes are read back so that each has reached the controller. */
static void reg_init(struct adapter* a, uint16_t reg, uint32_t v) {
    reg_write(a, reg, v);
    (void)reg_read(a, reg);
}

/* ---------------------------------------------------------------- MII and EEPROM */

static uint16_t mii_finish(struct adapter* a) {
    for (uint16_t i = 0; i < MII_BUSY_POLLS; ++i) {
        wait_units(1);
        if (!(reg_read(a, QIV_MIICTL) & QIV_MII_BUSY)) break;
    }
    return (uint16_t)(reg_read(a, QIV_MIICTL) >> QIV_MII_DATA_SHIFT);
}

uint16_t mii_read(struct adapter* a, uint8_t phy, uint8_t reg) {
    reg_write(a, QIV_MIICTL, QIV_MII_READ_CMD(phy, reg));
    return mii_finish(a);
}

void mii_write(struct adapter* a, uint8_t phy, uint8_t reg, uint16_t v) {
    reg_write(a, QIV_MIICTL, QIV_MII_WRITE_CMD(phy, reg, v));
    (void)mii_finish(a);
}

static void mii_modify(struct adapter* a, uint8_t phy, uint8_t reg, uint16_t value, uint16_t mask) {
    uint16_t old = mii_read(a, phy, reg);
    mii_write(a, phy, reg, (uint16_t)((old & ~mask) | (value & mask)));
}

/* Reads until `bit` of `reg` reads `want`; the last value read. */
static uint16_t mii_poll(struct adapter* a, uint8_t phy, uint8_t reg, uint16_t bit, int want) {
    uint16_t v = 0;
    for (uint16_t i = 0; i < MII_BIT_POLLS; ++i) {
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
    reg_write(a, QIV_EECTL, (uint32_t)addr << QIV_EE_ADDR_SHIFT | QIV_EE_OP_READ | QIV_EE_BUSY);
    for (uint16_t i = 0; i < EEPROM_BUSY_POLLS; ++i) {
        uint32_t v = reg_read(a, QIV_EECTL);
        wait_units(1);
        if (!(v & QIV_EE_BUSY)) break;
    }
    return (uint16_t)(reg_read(a, QIV_EECTL) >> QIV_EE_DATA_SHIFT);
}

/* ---------------------------------------------------------------- reset, rings, start */

void soft_reset_pulse(struct adapter* a, uint16_t wait) {
    uint32_t v = reg_read(a, QIV_CHIPCTL);
    reg_write(a, QIV_CHIPCTL, v | QIV_CHIPCTL_RESET);
    wait_units(wait);
    reg_write(a, QIV_CHIPCTL, v & QIV_CHIPCTL_LOW_BITS);
}

/* `reg` is TXCTL or RXCTL: the enable bit is the same in both. */
static void stop_engine(struct adapter* a, uint16_t reg) {
    reg_clear(a, reg, QIV_ENGINE_ENABLE);
    for (uint16_t i = 0; i < ENGINE_STOP_POLLS && (reg_read(a, reg) & QIV_ENGINE_ENABLE); ++i) wait_units(1);
}

static volatile uint32_t* desc_at(uint16_t ring, uint8_t i) {
    return (volatile uint32_t*)(uint32_t)(uint16_t)(ring + i * QIV_DESC_SIZE);
}

void ring_reset_tx(struct adapter* a) {
    /* The free list of request blocks, chained through their first field. */
    uint16_t seg = cur_seg();
    for (uint8_t i = 0; i < a->tx_ring_size; ++i) {
        uint16_t block = (uint16_t)(a->req_blocks + i * REQ_BLOCK_SIZE);
        uint32_t next = i + 1 < a->tx_ring_size ? far_make(seg, (uint16_t)(block + REQ_BLOCK_SIZE)) : 0;
        *(volatile uint32_t*)(uint32_t)block = next;
        volatile uint32_t* d = desc_at(a->tx_ring, i);
        d[QIV_DESC_DW_STATUS] = d[QIV_DESC_DW_FLAGS] = d[QIV_DESC_DW_BUFFER] = 0;
        d[QIV_DESC_DW_SIZE] = i + 1 == a->tx_ring_size ? QIV_DESC_RING_END : 0;
    }
    a->free_head = far_make(seg, a->req_blocks);
    a->free_tail = far_make(seg, (uint16_t)(a->req_blocks + (a->tx_ring_size - 1) * REQ_BLOCK_SIZE));
    a->tx_next = a->tx_done = 0;
    a->tx_free = a->tx_ring_size;
    a->imm_next = a->imm_slots;
    a->imm_end = (uint16_t)(a->imm_slots + IMM_SLOT_SIZE * a->tx_ring_size);
}

void ring_reset_rx(struct adapter* a) {
    for (uint8_t i = 0; i < a->rx_ring_size; ++i) {
        volatile uint32_t* d = desc_at(a->rx_ring, i);
        d[QIV_DESC_DW_STATUS] = 0;
        d[QIV_DESC_DW_BUFFER] = a->rx_buf_phys[i];
        d[QIV_DESC_DW_SIZE] = RX_BUF_SIZE | (i + 1 == a->rx_ring_size ? QIV_DESC_RING_END : 0);
        d[QIV_DESC_DW_FLAGS] = QIV_RXD_ARMED;
        /* slot information: near pointer to the next slot's, far pointer to the buffer */
        uint16_t info = (uint16_t)(a->rx_slot_info + i * 6);
        uint16_t next = (uint16_t)(a->rx_slot_info + (i + 1 == a->rx_ring_size ? 0 : (i + 1) * 6));
        *(volatile uint16_t*)(uint32_t)info = next;
        *(volatile uint32_t*)(uint32_t)(uint16_t)(info + 2) = a->rx_buf[i];
    }
    a->rx_index = 0;
}

void start_tx_rx(struct adapter* a) {
    reg_clear(a, QIV_TXCTL, QIV_TXCTL_BIT16);
    reg_write(a, QIV_TXDESC, a->tx_ring_phys);
    reg_write(a, QIV_REG08, 0);
    reg_set(a, QIV_TXCTL, QIV_TXCTL_ENABLE);
    reg_write(a, QIV_RXDESC, a->rx_ring_phys);
    reg_write(a, QIV_REG18, 0);
    reg_set(a, QIV_RXCTL, QIV_RXCTL_START);
}

int claim_interrupt(struct adapter* a) {
    reg_write(a, QIV_INTMASK, 0);
    uint32_t s = reg_read(a, QIV_INTSTS);
    if (!(s & a->int_mask)) return 0;
    reg_write(a, QIV_INTSTS, s);
    a->pending_status = s;
    return 1;
}

void restore_int_mask(struct adapter* a) { reg_write(a, QIV_INTMASK, a->int_mask); }

/* ---------------------------------------------------------------- station address, hash filter */

unsigned hash_index(const uint8_t* address) { return qiv_hash_index(address); }

static uint16_t hash_register(unsigned n) { return n < 32 ? QIV_HASH0 : QIV_HASH1; }

static void hash_write_bit(struct adapter* a, unsigned n) {
    uint16_t reg = hash_register(n);
    reg_write(a, reg, 1ul << (n & 31));
    (void)reg_read(a, reg);
}

static void write_station_address(struct adapter* a, const uint8_t* b) {
    outw((uint16_t)(a->info.io_base + QIV_RXMACCTL_ADDR), (uint16_t)(b[0] | b[1] << 8));
    reg_write(a, QIV_STADDR, (uint32_t)b[2] | (uint32_t)b[3] << 8 | (uint32_t)b[4] << 16 | (uint32_t)b[5] << 24);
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
    reg_write(a, QIV_HASH0, 0);
    reg_write(a, QIV_HASH1, 0);
    for (uint16_t i = 0; i < a->mc_count && i < sizeof a->mc / sizeof a->mc[0]; ++i) {
        unsigned n = hash_index(a->mc[i].address);
        half[n >> 5] |= 1ul << (n & 31);
        reg_write(a, hash_register(n), half[n >> 5]);
    }
    critical_leave(a);
}

/* ---------------------------------------------------------------- final initialisation */

#define PHY_KIND_MII 1

/* Address 1 is asked first, then 0, then the rest in order. */
LOAD_TIME static uint8_t phy_scan_address(uint8_t k) { return k == 0 ? 1 : k == 1 ? 0 : k; }

LOAD_TIME static void phy_scan(struct adapter* a) {
    a->phy_count = 0;
    for (uint8_t k = 0; k < QIV_MII_PHYS; ++k) {
        uint8_t addr = phy_scan_address(k);
        uint16_t s = mii_read_twice(a, addr, MII_REG_STATUS);
        if (s == 0x0000 || s == 0xFFFF) continue; /* nothing drives the management bus there */
        if (a->phy_count >= MAX_PHYS) continue;
        struct phy_entry* p = &a->phys[a->phy_count++];
        p->address = addr;
        p->id1 = mii_read(a, addr, MII_REG_ID1);
        p->id2 = (uint16_t)(mii_read(a, addr, MII_REG_ID2) & QIV_PHY_ID2_MODEL);
        p->media = 0;
        if (s & MII_STAT_AUTONEG_ABLE) p->media |= QIV_MEDIA_AUTO;
        if (s & MII_STAT_10_HALF) p->media |= QIV_MEDIA_10_HALF;
        if (s & MII_STAT_10_FULL) p->media |= QIV_MEDIA_10_FULL;
        if (s & MII_STAT_100_HALF) p->media |= QIV_MEDIA_100_HALF;
        if (s & MII_STAT_100_FULL) p->media |= QIV_MEDIA_100_FULL;
        p->kind = PHY_KIND_MII;
    }
}

/* The station address from the south bridge bank (through the registers it loads) or from the
 * EEPROM, and whether the PHY is reached through RGMII. 0 when there is neither source. */
LOAD_TIME static int read_permanent_address(struct adapter* a) {
    uint8_t* perm = a->info.permanent_address;
    if (a->info.address_source & QIV_APC_LOAD_BYTE) {
        a->info.rgmii = (reg_read(a, QIV_STACTL) & QIV_STACTL_RGMII) ? 1 : 0;
        uint16_t w = inw((uint16_t)(a->info.io_base + QIV_RXMACCTL_ADDR));
        uint32_t s = reg_read(a, QIV_STADDR);
        perm[0] = (uint8_t)w;
        perm[1] = (uint8_t)(w >> 8);
        for (uint8_t i = 0; i < 4; ++i) perm[2 + i] = (uint8_t)(s >> (8 * i));
    } else if (reg_read(a, QIV_REG38) & QIV_REG38_EEPROM_PRESENT) {
        for (uint8_t i = 0; i < 3; ++i) {
            uint16_t w = eeprom_read(a, (uint8_t)(QIV_EE_WORD_MAC + i));
            perm[2 * i] = (uint8_t)w;
            perm[2 * i + 1] = (uint8_t)(w >> 8);
        }
        a->info.rgmii = (eeprom_read(a, QIV_EE_WORD_CONFIG) & QIV_EE_CONFIG_RGMII) ? 1 : 0;
    } else {
        return 0;
    }
    near_copy(a->info.current_address, perm, 6);
    return 1;
}

/* Every register to its starting value, each write read back; the values that differ by
 * revision are the QIV_*_DRIVER_* pairs of the chip description. */
LOAD_TIME static void init_registers(struct adapter* a) {
    uint8_t rev = a->info.revision;
    reg_clear(a, QIV_TXCTL, QIV_TXCTL_BIT16);
    (void)reg_read(a, QIV_TXCTL);
    reg_init(a, QIV_TXDESC, a->tx_ring_phys);
    reg_init(a, QIV_REG08, 0);
    reg_init(a, QIV_RXDESC, a->rx_ring_phys);
    reg_init(a, QIV_REG18, 0);
    a->int_mask = QIV_INT_DRIVER_MASK | (rev >= 1 ? QIV_INT_DRIVER_MASK_REV1 : 0);
    if (rev == 1) {
        outl(PCI_CONFIG_ADDRESS_PORT, PCI_CONFIG_ADDRESS(a->pci_bus, a->pci_devfn, QIV_CFG_FC));
        outl(PCI_CONFIG_DATA_PORT, QIV_CFG_FC_INIT);
    }
    reg_init(a, QIV_TXCTL, reg_read(a, QIV_TXCTL) & ~QIV_TXCTL_DRIVER_CLEAR);
    reg_init(a, QIV_TXCTL, reg_read(a, QIV_TXCTL) | QIV_TXCTL_INIT);
    reg_init(a, QIV_CHIPCTL, 0);
    reg_init(a, QIV_RXCTL, rev == 2 ? QIV_RXCTL_DRIVER_INIT_REV2 : QIV_RXCTL_DRIVER_INIT);
    reg_init(a, QIV_TXMACCTL, QIV_TXMACCTL_INIT);
    reg_init(a, QIV_RXMACCTL, rev == 2 ? QIV_RXMACCTL_DRIVER_INIT_REV2 : QIV_RXMACCTL_DRIVER_INIT);
    reg_init(a, QIV_STACTL, QIV_STACTL_DRIVER_INIT);
    reg_init(a, QIV_PMCTL, 0);
    reg_init(a, QIV_REG34, 0);
    reg_init(a, QIV_REG38, 0);
    reg_init(a, QIV_EECTL, 0);
    reg_init(a, QIV_REG48, rev == 1 ? QIV_REG48_DRIVER_INIT_REV1 : 0);
    reg_init(a, QIV_REG4C, 0);
    reg_init(a, QIV_REG54, 0);
    reg_init(a, QIV_RGDELAY, 0);
    reg_init(a, QIV_REG5C, 0);
    reg_init(a, QIV_HASH0, 0);
    reg_write(a, QIV_HASH1, 0);
    (void)reg_read(a, QIV_HASH0);
    reg_init(a, QIV_WUFCTL, 0);
    reg_init(a, QIV_WUFDATA, 0);
    reg_init(a, QIV_REG78, 0);
    reg_init(a, QIV_REG7A, QIV_REG7A_DRIVER_INIT);
    reg_init(a, QIV_REG7C, rev == 2 ? QIV_REG7C_DRIVER_INIT_REV2 : 0);
}

LOAD_TIME int hw_final_init(struct adapter* a) {
    reg_write(a, QIV_INTMASK, 0);
    (void)reg_read(a, QIV_INTSTS);
    soft_reset_pulse(a, 1);
    ring_reset_tx(a);
    ring_reset_rx(a);
    if (!read_permanent_address(a)) return FINAL_INIT_NO_ADAPTER;
    init_registers(a);
    program_station_address(a, a->info.current_address);
    phy_scan(a);
    return a->phy_count ? FINAL_INIT_OK : FINAL_INIT_NO_ADAPTER;
}

/* ---------------------------------------------------------------- bind and open */

uint16_t hw_start_at_bind(struct adapter* a) {
    (void)claim_interrupt(a);
    a->pending_status = 0;
    stop_engine(a, QIV_TXCTL);
    stop_engine(a, QIV_RXCTL);
    soft_reset_pulse(a, 1);
    ring_reset_tx(a);
    if (a->info.link_state == LINK_UP) {
        start_tx_rx(a);
        ring_reset_rx(a);
        reg_set(a, QIV_RXCTL, QIV_RXCTL_START);
    }
    return 0;
}

void hw_start_adapter(struct adapter* a) {
    /* Opened again after a close, the engines have kept running and the controller keeps its
     * place in the rings: given the ring addresses again it would go back to their first
     * descriptors, away from the driver's indices. */
    if (!(reg_read(a, QIV_TXCTL) & QIV_TXCTL_ENABLE) || !(reg_read(a, QIV_RXCTL) & QIV_RXCTL_ENABLE)) start_tx_rx(a);
    restore_int_mask(a);
}

/* What a reset must leave as the driver had set it, in the order it is given back. */
enum { HELD_HASH0, HELD_HASH1, HELD_TXCTL, HELD_RXCTL, HELD_INTMASK };
static const uint8_t held_registers[HELD_REGISTERS] = {QIV_HASH0, QIV_HASH1, QIV_TXCTL, QIV_RXCTL, QIV_INTMASK};

/* The reset of ResetMAC and the Interrupt request. Both engines are stopped before the pulse so
 * that nothing moves in the rings while the driver lines them up again; what the driver had set
 * is kept for reset_release. */
void reset_hold(struct adapter* a, uint32_t* held) {
    for (uint8_t i = 0; i < HELD_REGISTERS; ++i) held[i] = reg_read(a, held_registers[i]);
    stop_engine(a, QIV_TXCTL);
    stop_engine(a, QIV_RXCTL);
    soft_reset_pulse(a, 10);
}

/* Out of the reset the controller starts both rings again at their first descriptors: it is
 * told where they are and gets its station address, hash filter, engines and interrupt mask
 * back, with a poll demand to each engine that was on (the transmit engine's only when frames
 * wait in its ring). */
void reset_release(struct adapter* a, uint32_t* held, int tx_waiting) {
    reg_write(a, QIV_TXDESC, a->tx_ring_phys);
    reg_write(a, QIV_REG08, 0);
    reg_write(a, QIV_RXDESC, a->rx_ring_phys);
    reg_write(a, QIV_REG18, 0);
    write_station_address(a, a->info.current_address);
    held[HELD_TXCTL] &= ~QIV_TXCTL_POLL;
    if (tx_waiting && (held[HELD_TXCTL] & QIV_TXCTL_ENABLE)) held[HELD_TXCTL] |= QIV_TXCTL_POLL;
    if (held[HELD_RXCTL] & QIV_RXCTL_ENABLE) held[HELD_RXCTL] |= QIV_RXCTL_POLL;
    for (uint8_t i = 0; i < HELD_REGISTERS; ++i) reg_write(a, held_registers[i], held[i]);
}

/* ---------------------------------------------------------------- the PHYs' own steps */

static void setup_0141(struct adapter* a, uint8_t phy) {
    if (a->info.rgmii) {
        mii_write(a, phy, QIV_PHY0141_EXT_STATUS, QIV_PHY0141_EXT_STATUS_RGMII);
        mii_write(a, phy, QIV_PHY0141_EXT_CONTROL, QIV_PHY0141_EXT_CONTROL_RGMII);
    } else {
        mii_write(a, phy, QIV_PHY0141_EXT_STATUS, QIV_PHY0141_EXT_STATUS_GMII);
        mii_write(a, phy, QIV_PHY0141_EXT_CONTROL, QIV_PHY0141_EXT_CONTROL_GMII);
    }
}

static void setup_004d(struct adapter* a, uint8_t phy) {
    mii_write(a, phy, QIV_PHY004D_REG14, QIV_PHY004D_REG14_VALUE);
    mii_write(a, phy, QIV_PHY004D_DEBUG_ADDRESS, 0x0000);
    wait_units(1);
    mii_write(a, phy, QIV_PHY004D_DEBUG_DATA, QIV_PHY004D_DEBUG_VALUE);
}

static void set_bits_read_twice(struct adapter* a, uint8_t phy, uint8_t reg, uint16_t bits) {
    mii_write(a, phy, reg, (uint16_t)(mii_read_twice(a, phy, reg) | bits));
}

/* The soft reset, retried until the part says it took and its control register is out of reset. */
static void reset_0282(struct adapter* a, uint8_t phy) {
    for (uint8_t i = 0; i < QIV_PHY0282_RESET_TRIES; ++i) {
        mii_write(a, phy, QIV_PHY0282_RESET, QIV_PHY0282_RESET_START);
        wait_units(1);
        if ((mii_read(a, phy, QIV_PHY0282_RESET) & QIV_PHY0282_RESET_CHECK) == QIV_PHY0282_RESET_START) {
            if (!(mii_read_twice(a, phy, MII_REG_CONTROL) & MII_CTL_RESET)) break;
        }
    }
}

static void setup_0282(struct adapter* a, uint8_t phy) {
    reset_0282(a, phy);
    mii_write(a, phy, QIV_PHY0282_PAGE, QIV_PHY0282_PAGE_TABLE);
    for (uint8_t i = 0; i < QIV_PHY0282_TABLE_PAIRS; ++i) {
        mii_write(a, phy, QIV_PHY0282_ADDRESS, qiv_phy0282_table[i][0]);
        mii_write(a, phy, QIV_PHY0282_DATA, qiv_phy0282_table[i][1]);
    }
    mii_write(a, phy, QIV_PHY0282_PAGE, QIV_PHY0282_PAGE_NORMAL);
    mii_write(a, phy, QIV_PHY0282_REG1C, QIV_PHY0282_REG1C_VALUE);
    set_bits_read_twice(a, phy, QIV_PHY0282_REG16, QIV_PHY0282_REG16_SET);
    if (a->info.rgmii) set_bits_read_twice(a, phy, QIV_PHY0282_REG17, QIV_PHY0282_REG17_RGMII);
    if (a->info.subsystem_vendor == QIV_VENDOR && a->info.device_id == QIV_DEVICE_A && a->info.revision == 1)
        mii_write(a, phy, QIV_PHY0282_REG16,
                  (uint16_t)(mii_read_twice(a, phy, QIV_PHY0282_REG16) & ~QIV_PHY0282_REG16_BOARD_CLEAR));
}

static void setup_0007(struct adapter* a, uint8_t phy) {
    for (uint8_t i = 0; i < QIV_PHY0007_STEPS; ++i) {
        const struct qiv_phy_step* s = &qiv_phy0007_steps[i];
        if (s->modify)
            mii_modify(a, phy, s->reg, s->value, s->mask);
        else
            mii_write(a, phy, s->reg, s->value);
    }
}

/* A forced medium on the 0x0007 part: page 1 register 0x1B bit 15 cleared, twice. */
static void force_page_ext_0007(struct adapter* a, uint8_t phy) {
    mii_write(a, phy, QIV_PHY0007_PAGE, QIV_PHY0007_PAGE_EXT);
    mii_modify(a, phy, QIV_PHY0007_REG1B, 0, QIV_PHY0007_REG1B_CLEAR);
    mii_modify(a, phy, QIV_PHY0007_REG1B, 0, QIV_PHY0007_REG1B_CLEAR);
    mii_write(a, phy, QIV_PHY0007_PAGE, QIV_PHY0007_PAGE_NORMAL);
}

static void phy_setup(struct adapter* a, uint8_t phy, const struct qiv_phy* q) {
    switch (q ? q->setup : QIV_PHY_SETUP_NONE) {
        case QIV_PHY_SETUP_0141: setup_0141(a, phy); break;
        case QIV_PHY_SETUP_004D: setup_004d(a, phy); break;
        case QIV_PHY_SETUP_0282: setup_0282(a, phy); break;
        case QIV_PHY_SETUP_0007: setup_0007(a, phy); break;
        default: break;
    }
}

static const struct qiv_phy* current_quirks(struct adapter* a) {
    const struct phy_entry* p = &a->phys[a->current_phy];
    return qiv_phy_find(p->id1, p->id2);
}

static uint16_t quirk_flags(const struct qiv_phy* q) { return q ? q->flags : 0; }

/* ---------------------------------------------------------------- media */

/* The RGMII delay pulse, then what the current PHY needs on that interface. */
static void set_rgmii_timing(struct adapter* a, uint8_t phy) {
    const struct qiv_phy* q = current_quirks(a);
    if (a->info.revision == 0) {
        reg_write(a, QIV_RGDELAY, QIV_RGDELAY_PULSE);
        reg_write(a, QIV_RGDELAY, QIV_RGDELAY_RUN);
    } else {
        reg_write(a, QIV_RGDELAY, QIV_RGDELAY_PULSE_REV1);
        reg_write(a, QIV_RGDELAY, QIV_RGDELAY_RUN_REV1);
    }
    if (!q) return;
    if (q->rgmii_clock) {
        mii_write(a, phy, QIV_PHY_RGMII_CLOCK, q->rgmii_clock);
        wait_units(RGMII_CLOCK_UNITS);
        mii_write(a, phy, QIV_PHY_RGMII_SKEW, q->rgmii_skew);
    } else if (q->rgdelay && a->info.revision <= q->rgdelay_max_revision) {
        reg_write(a, QIV_RGDELAY, q->rgdelay);
    }
}

/* Boards whose GMII link wants the 1000 Mb/s field with its second bit clear on revision 0. */
static int gmii_board(struct adapter* a) {
    return (a->info.subsystem_vendor == QIV_BOARD_GMII_VENDOR && a->info.subsystem_id == QIV_BOARD_GMII_ID) ||
           a->info.subsystem_id == QIV_DEVICE_B;
}

static void set_mac_mode(struct adapter* a, uint16_t speed, uint8_t duplex) {
    uint8_t phy = (uint8_t)a->phys[a->current_phy].address;
    a->speed = speed;
    a->duplex = duplex;
    uint32_t v = reg_read(a, QIV_STACTL) & ~(QIV_STACTL_MODE_MASK | QIV_STACTL_GIGABIT);
    v |= speed == 10 ? QIV_STACTL_SPEED_10 : speed == 100 ? QIV_STACTL_SPEED_100 : QIV_STACTL_AUTONEG_1000;
    if (duplex == DUPLEX_FULL) v |= QIV_STACTL_FULL_DUPLEX;
    v |= QIV_STACTL_EXTERNAL;
    if (a->info.rgmii) {
        v |= QIV_STACTL_RGMII_MODE;
        set_rgmii_timing(a, phy);
    } else if (a->info.revision == 0 && speed == 1000 && gmii_board(a)) {
        v = (v & ~QIV_STACTL_GIGABIT) | QIV_STACTL_GIGABIT_GMII;
    }
    reg_write(a, QIV_STACTL, v);
    uint32_t w = QIV_TXMACCTL_MODE;
    if (speed == 1000) w |= QIV_TXMACCTL_1000;
    if (duplex == DUPLEX_HALF) {
        w |= QIV_TXMACCTL_HALF;
        reg_write(a, QIV_REG54, QIV_REG54_INIT);
        reg_set(a, QIV_RXMACCTL, QIV_RXMACCTL_HALF);
    }
    reg_set(a, QIV_TXMACCTL, w);
    reg_clear(a, QIV_RXMACCTL, QIV_RXMACCTL_STRIP);
}

/* 1000 Mb/s when both ends offer it (on a QivB); 0 when not settled that way. */
static uint16_t resolve_gigabit(struct adapter* a, uint8_t phy, uint16_t partner, uint16_t exp, uint8_t* duplex) {
    if (a->info.device_id != QIV_DEVICE_B) {
        mii_write(a, phy, MII_REG_1000_CONTROL, 0x0000);
        return 0;
    }
    mii_write(a, phy, MII_REG_1000_CONTROL, MII_GCTL_1000_FULL);
    if (!(partner & MII_ADV_NEXT_PAGE) || !(exp & MII_EXP_PAGE_RECEIVED)) return 0;
    uint16_t v = (uint16_t)((mii_read(a, phy, MII_REG_1000_STATUS) >> MII_GSTAT_TO_GCTL_SHIFT) &
                            mii_read(a, phy, MII_REG_1000_CONTROL));
    if (v & MII_GCTL_1000_FULL) {
        *duplex = DUPLEX_FULL;
        return 1000;
    }
    return v & MII_GCTL_1000_HALF ? 1000 : 0;
}

static void resolve_speed_duplex(struct adapter* a, uint16_t* speed, uint8_t* duplex) {
    uint8_t phy = (uint8_t)a->phys[a->current_phy].address;
    *speed = 10;
    *duplex = DUPLEX_HALF;
    mii_write(a, phy, MII_REG_ADVERTISE, QIV_ADVERTISE_NEGOTIATED);
    if (quirk_flags(current_quirks(a)) & QIV_PHYQ_RESOLVE_OWN) {
        if (mii_read(a, phy, MII_REG_CONTROL) & MII_CTL_FULL_DUPLEX) *duplex = DUPLEX_FULL;
        if (mii_read(a, phy, QIV_PHY0000_STATUS) & QIV_PHY0000_STATUS_100) *speed = 100;
        return;
    }
    uint16_t adv = mii_read(a, phy, MII_REG_ADVERTISE);
    uint16_t partner = mii_read(a, phy, MII_REG_PARTNER);
    uint16_t exp = mii_read(a, phy, MII_REG_EXPANSION);
    uint16_t gigabit = resolve_gigabit(a, phy, partner, exp, duplex);
    if (gigabit) {
        *speed = gigabit;
        return;
    }
    uint16_t common = partner & adv;
    if (common & MII_ADV_FULL_DUPLEX) *duplex = DUPLEX_FULL;
    if (common & MII_ADV_100) *speed = 100;
}

static uint16_t autonegotiate(struct adapter* a) {
    uint8_t phy = (uint8_t)a->phys[a->current_phy].address;
    if (a->autoneg) {
        const struct qiv_phy* q = current_quirks(a);
        uint16_t control = (uint16_t)(mii_read(a, phy, MII_REG_CONTROL) | MII_CTL_AUTONEG | MII_CTL_RESTART_AUTONEG);
        phy_setup(a, phy, q);
        if (quirk_flags(q) & QIV_PHYQ_AN_RESET) control |= MII_CTL_RESET;
        if (quirk_flags(q) & QIV_PHYQ_AN_FRESH) control = MII_CTL_RESET | MII_CTL_AUTONEG;
        mii_write(a, phy, MII_REG_CONTROL, control);
        (void)mii_poll(a, phy, MII_REG_CONTROL, MII_CTL_RESET, 0);
        (void)mii_poll(a, phy, MII_REG_STATUS, MII_STAT_AUTONEG_DONE, 1);
    }
    uint16_t status = mii_poll(a, phy, MII_REG_STATUS, MII_STAT_LINK, 1);
    if (a->autoneg) {
        uint16_t speed;
        uint8_t duplex;
        resolve_speed_duplex(a, &speed, &duplex);
        set_mac_mode(a, speed, duplex);
    }
    return status;
}

/* Each PHY that can negotiate in turn, until one has a link: the last status read. */
static uint16_t negotiate_any(struct adapter* a) {
    uint16_t status = 0;
    a->autoneg = 1;
    for (uint8_t i = 0; i < a->phy_count; ++i) {
        if (!(a->phys[i].media & QIV_MEDIA_AUTO)) continue;
        a->current_phy = i;
        status = autonegotiate(a);
        if (status & MII_STAT_LINK) break;
    }
    return status;
}

/* What a forced medium writes to the PHY's control register, and the MAC mode it sets. */
struct forced_media {
    uint16_t media;
    uint16_t control;
    uint16_t speed;
    uint8_t duplex;
    uint8_t write_control; /* the two further codes leave the control register as it is */
};
static const struct forced_media forced_media[] = {
    {QIV_MEDIA_10_HALF, 0x0000, 10, DUPLEX_HALF, 1},
    {QIV_MEDIA_10_FULL, MII_CTL_FULL_DUPLEX, 10, DUPLEX_FULL, 1},
    {QIV_MEDIA_100_HALF, MII_CTL_SPEED_100, 100, DUPLEX_HALF, 1},
    {QIV_MEDIA_100_FULL, MII_CTL_SPEED_100 | MII_CTL_FULL_DUPLEX, 100, DUPLEX_FULL, 1},
    {QIV_MEDIA_1000_FULL, MII_CTL_SPEED_1000 | MII_CTL_FULL_DUPLEX, 1000, DUPLEX_FULL, 1},
    {QIV_MEDIA_10_HALF_ALT, 0x0000, 10, DUPLEX_HALF, 0},
    {QIV_MEDIA_10_FULL_ALT, MII_CTL_FULL_DUPLEX, 10, DUPLEX_FULL, 0},
};

static const struct forced_media* forced_media_of(uint32_t media) {
    for (uint8_t i = 0; i < sizeof forced_media / sizeof forced_media[0]; ++i)
        if (forced_media[i].media == media) return &forced_media[i];
    return 0;
}

/* The first PHY that can do `media` becomes the current one; every other one is isolated. */
static int select_phy(struct adapter* a, uint32_t media) {
    uint8_t i = 0;
    while (i < a->phy_count && !(a->phys[i].media & media)) ++i;
    if (i == a->phy_count) return 0;
    a->current_phy = i;
    uint8_t phy = (uint8_t)a->phys[i].address;
    for (i = 0; i < a->phy_count; ++i) {
        if (i == a->current_phy)
            mii_modify(a, phy, MII_REG_CONTROL, 0, MII_CTL_ISOLATE);
        else
            mii_write(a, (uint8_t)a->phys[i].address, MII_REG_CONTROL, MII_CTL_AUTONEG | MII_CTL_ISOLATE);
    }
    return 1;
}

/* Advertises no more than the control word forces. */
static uint16_t forced_advertisement(uint16_t control) {
    uint16_t adv = QIV_ADVERTISE_FORCED;
    if (!(control & MII_CTL_SPEED_100)) adv &= (uint16_t)~MII_ADV_100;
    if (!(control & MII_CTL_FULL_DUPLEX)) adv &= (uint16_t)~MII_ADV_FULL_DUPLEX;
    return adv;
}

static uint16_t force_media(struct adapter* a, uint32_t media, uint16_t* status) {
    a->autoneg = 0;
    if (!select_phy(a, media)) return MEDIA_REFUSED;
    const struct forced_media* m = forced_media_of(media);
    if (!m) return MEDIA_REFUSED;
    uint8_t phy = (uint8_t)a->phys[a->current_phy].address;
    const struct qiv_phy* q = current_quirks(a);
    uint16_t control = m->control;
    phy_setup(a, phy, q);
    if (quirk_flags(q) & QIV_PHYQ_FORCED_RESET) control |= MII_CTL_RESET;
    if (quirk_flags(q) & QIV_PHYQ_FORCED_PAGE_EXT) {
        control = 0x0000;
        force_page_ext_0007(a, phy);
    }
    mii_write(a, phy, MII_REG_ADVERTISE, forced_advertisement(control));
    if (m->write_control) mii_write(a, phy, MII_REG_CONTROL, control);
    if (quirk_flags(q) & QIV_PHYQ_FORCED_AWAIT_RESET) (void)mii_poll(a, phy, MII_REG_CONTROL, MII_CTL_RESET, 0);
    set_mac_mode(a, m->speed, m->duplex);
    *status = mii_poll(a, phy, MII_REG_STATUS, MII_STAT_LINK, 1);
    return MEDIA_SET;
}

uint16_t configure_media(struct adapter* a, uint32_t media) {
    if (!(media & a->media_mask)) return MEDIA_REFUSED;
    a->selected_media = media;
    uint16_t status = 0, result = MEDIA_SET;
    if (media == QIV_MEDIA_AUTO)
        status = negotiate_any(a);
    else
        result = force_media(a, media, &status);
    a->info.link_state = (status & MII_STAT_LINK) ? LINK_UP : LINK_DOWN;
    return result;
}

/* ---------------------------------------------------------------- link check */

void arm_timer(struct adapter* a, uint16_t ms) {
    uint16_t ticks = ms / TIMER_TICK_MS;
    if (ticks < 1) ticks = 1;
    if (ticks > TIMER_TICKS_MAX) ticks = TIMER_TICKS_MAX;
    a->timer_countdown = (uint8_t)ticks;
    a->flags |= DF_TIMER_ARMED;
}

/* Down: the first PHY found with a link becomes current and the medium is set again. */
static void link_look(struct adapter* a, uint32_t media) {
    uint16_t s = 0;
    for (uint8_t i = 0; i < a->phy_count; ++i) {
        s = mii_read_twice(a, (uint8_t)a->phys[i].address, MII_REG_STATUS);
        a->current_phy = i;
        if (s & MII_STAT_LINK) {
            a->info.link_state = LINK_UP;
            break;
        }
    }
    a->info.last_phy_status = s;
    if (a->info.link_state == LINK_UP) {
        (void)configure_media(a, media);
        a->info.link_state = LINK_UP;
    }
}

/* Up: a lost link is noted, and a negotiating PHY is reset to start again. */
static void link_watch(struct adapter* a) {
    uint8_t phy = (uint8_t)a->phys[a->current_phy].address;
    uint16_t s = mii_read_twice(a, phy, MII_REG_STATUS);
    if (!(s & MII_STAT_LINK)) {
        a->info.link_state = LINK_DOWN;
        if (a->autoneg) {
            mii_write(a, phy, MII_REG_CONTROL, MII_CTL_RESET);
            (void)mii_poll(a, phy, MII_REG_CONTROL, MII_CTL_RESET, 0);
        }
    }
    a->info.last_phy_status = s;
}

void link_tick(struct adapter* a, uint32_t media) {
    if (a->info.link_state == LINK_DOWN)
        link_look(a, media);
    else
        link_watch(a);
    arm_timer(a, LINK_CHECK_MS);
    if (++a->ticks_without_rx > LINK_TICKS_WITHOUT_RX) {
        a->info.link_state = LINK_DOWN;
        a->ticks_without_rx = 0;
    }
}
