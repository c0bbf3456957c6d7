// Adapter discovery, initialisation and media selection.
#include "engine/engine.h"
#include "engine/regs/regs.h"

namespace qiv::engine {

using namespace qiv::regs;

// ---------------------------------------------------------------- access at the current adapter

uint32_t reg_read(Engine& e, uint16_t offset) { return platform::port_in32(e.pf, uint16_t(e.cur.io_base + offset)); }

// Like reg_read, this adds the offset to the current selection's I/O base with 16-bit wraparound.
// The adapter record's own io_base is not used, so select_adapter or adapter_open must have set
// e.cur beforehand.
void reg_write(Engine& e, uint16_t offset, uint32_t value) {
    platform::port_out32(e.pf, uint16_t(e.cur.io_base + offset), value);
}

// The ADAPTER argument is ignored. The MII access goes through e.cur's I/O base, so the PHY
// reached is the one behind the current selection, whichever record is passed.
uint16_t mii_read(Engine& e, ADAPTER&, uint8_t phy, uint8_t reg) { return regs::mii_read(e.pf, e.cur.io_base, phy, reg); }

void mii_write(Engine& e, ADAPTER&, uint8_t phy, uint8_t reg, uint16_t value) {
    regs::mii_write(e.pf, e.cur.io_base, phy, reg, value);
}

// Callers treat a zero return as the bit never reaching the wanted state. Through `last` they get
// the final value read.
int mii_wait(Engine& e, ADAPTER&, uint8_t phy, uint8_t reg, uint16_t mask, bool wait_set, uint16_t* last) {
    return regs::mii_wait(e.pf, e.cur.io_base, phy, reg, mask, wait_set, last);
}

// Reads a word of the EEPROM that belongs to the adapter behind e.cur, not to any record passed
// elsewhere.
uint16_t eeprom_read_word(Engine& e, uint16_t addr) { return regs::eeprom_read_word(e.pf, e.cur.io_base, addr); }

namespace {

// Initialisation reads every write back, so that it has reached the controller before the next.
void init_write(Engine& e, uint16_t offset, uint32_t value) {
    reg_write(e, offset, value);
    reg_read(e, offset);
}

// Read-modify-write helpers. Each costs one read and one write and, unlike init_write, does no
// read-back.
void reg_or(Engine& e, uint16_t offset, uint32_t bits) { reg_write(e, offset, reg_read(e, offset) | bits); }
void reg_clear(Engine& e, uint16_t offset, uint32_t bits) { reg_write(e, offset, reg_read(e, offset) & ~bits); }

// An out-of-range phy_selected falls back to entry 0 instead of indexing past the two-entry table.
// For example, phy_selected 5 gives phy[0].
const PhyEntry& selected_phy(const ADAPTER& a) { return a.phy[a.phy_selected < max_phys ? a.phy_selected : 0]; }

void delay(Engine& e, uint32_t ms) { platform::delay_ms(e.pf, ms); }

// Writes the table's register/value pairs to the selected PHY in table order. It waits
// mii_test_write_ms after each write, so a table of N writes costs N such delays.
template <size_t N>
void mii_write_all(Engine& e, ADAPTER& a, const MiiWrite (&writes)[N]) {
    for (const MiiWrite& w : writes) {
        mii_write(e, a, phy_addr(a), w.reg, w.value);
        delay(e, mii_test_write_ms);
    }
}

}  // namespace

// Narrows the 16-bit recorded address to the 8-bit MII address of the selected PHY.
uint8_t phy_addr(const ADAPTER& a) { return uint8_t(selected_phy(a).address); }

// The enter and leave tables are written with the same pacing, so leaving costs as many delays as
// entering.
void phy_gigabit_test_enter(Engine& e, ADAPTER& a) { mii_write_all(e, a, gigabit_test_enter); }
void phy_gigabit_test_leave(Engine& e, ADAPTER& a) { mii_write_all(e, a, gigabit_test_leave); }

// ---------------------------------------------------------------- discovery

uint16_t scan_adapters(Engine& e) {
    // Walks bus, then device, then function, so the table order is the order in which controllers
    // appear in configuration space. n counts only functions that is_qiv accepts.
    uint16_t n = 0;
    for (unsigned bus = 0; bus < 255; ++bus)
        for (unsigned dev = 0; dev < 32; ++dev)
            for (unsigned fn = 0; fn < 8; ++fn) {
                uint32_t id = platform::pci_cfg_read32(e.pf, uint8_t(bus), uint8_t(dev), uint8_t(fn), cfg_id);
                // The low half of the ID dword is the vendor and the high half is the device.
                uint16_t vendor = uint16_t(id), device = uint16_t(id >> 16);
                if (!is_qiv(vendor, device)) continue;
                // The table and the records hold four adapters; a fifth and later controller is
                // left alone rather than written past the table.
                if (n == max_adapters) {
                    e.count = n;
                    return n;
                }
                AdapterEntry& t = e.table[n];
                t.vendor = vendor;
                t.device = device;
                t.pci_address = platform::pci_bdf(uint8_t(bus), uint8_t(dev), uint8_t(fn));
                uint32_t bar = platform::pci_cfg_read32(e.pf, uint8_t(bus), uint8_t(dev), uint8_t(fn), cfg_bar0);
                // Both BARs are checked. When both are I/O BARs, BAR1's base replaces BAR0's. The
                // 0xFFFE mask drops the I/O indicator bit and keeps 16 bits. A BAR without bar_io
                // leaves io_base unchanged.
                if (bar & bar_io) t.io_base = uint16_t(bar & 0xFFFE);
                bar = platform::pci_cfg_read32(e.pf, uint8_t(bus), uint8_t(dev), uint8_t(fn), cfg_bar1);
                if (bar & bar_io) t.io_base = uint16_t(bar & 0xFFFE);
                // The IRQ and revision are each the low byte of the dword read at their
                // configuration offset.
                t.irq = uint8_t(platform::pci_cfg_read32(e.pf, uint8_t(bus), uint8_t(dev), uint8_t(fn), cfg_irq_line));
                t.revision = uint8_t(platform::pci_cfg_read32(e.pf, uint8_t(bus), uint8_t(dev), uint8_t(fn), cfg_revision));
                ++n;
            }
    // e.count is set on both exits, so it always matches the number of filled table entries.
    e.count = n;
    return n;
}

// Only copies the table entry into e.cur, after which every register helper targets this adapter.
// The caller keeps index below e.count.
void select_adapter(Engine& e, int index) {
    const AdapterEntry& t = e.table[index];
    e.cur.io_base = t.io_base;
    e.cur.pci_address = t.pci_address;
    e.cur.irq = t.irq;
    e.cur.revision = uint8_t(t.revision);
}

// Asks the PCI BIOS for the first function with this vendor and device (search index 0). Returns 1
// only when that function's command word has bus mastering on; any BIOS failure reads as 0.
int bus_master_on(Engine& e, uint16_t vendor, uint16_t device) {
    uint16_t bdf = 0, command = 0;
    if (platform::pci_bios_find_device(e.pf, vendor, device, 0, &bdf) != platform::pci_ok) return 0;
    if (platform::pci_bios_read16(e.pf, bdf, cfg_command, &command) != platform::pci_ok) return 0;
    return (command & cmd_bus_master) ? 1 : 0;
}

// Resets the record, copies its identity from the table and points e.cur's base and address at it,
// so alloc_dma and probe_adapter act on this adapter. e.cur.irq and e.cur.revision keep their
// previous values.
int adapter_open(Engine& e, int index) {
    ADAPTER& a = e.adapters[index];
    a = ADAPTER{};
    const AdapterEntry& t = e.table[index];
    a.device = t.device;
    a.tx_count = ring_size;
    a.rx_count = ring_size;
    a.io_base = t.io_base;
    a.pci_address = t.pci_address;
    a.irq = uint8_t(t.irq);
    e.cur.io_base = t.io_base;
    e.cur.pci_address = t.pci_address;
    // Either failure stores its code in e.error_code and returns 1. Only a probe failure prints,
    // with a 1-based card number: index 0 prints "Card 1".
    if (int r = alloc_dma(e, a)) {
        e.error_code = uint16_t(r);
        return 1;
    }
    if (int r = probe_adapter(e, a)) {
        e.error_code = uint16_t(r);
        platform::dos_printf(e.pf, "Card %x Initial Fail!\n", unsigned(index + 1));
        return 1;
    }
    return 0;
}

int probe_adapter(Engine& e, ADAPTER& a) {
    a.phy_count = 0;
    bool found_any = false;
    // A status of all ones or all zeros is taken to mean no PHY answers at that MII address.
    for (uint8_t addr = 0; addr < 32; ++addr) {
        uint16_t status = mii_read(e, a, addr, MII_STATUS);
        if (status == 0xFFFF || status == 0x0000) continue;
        uint16_t id1 = mii_read(e, a, addr, MII_ID1);
        uint16_t id2 = mii_read(e, a, addr, MII_ID2);
        // The first PHY found goes into phy[0] and has its isolate bit cleared, so it is the one
        // that drives the port.
        if (!found_any) {
            a.phy[0] = PhyEntry{addr, id1, id2};
            uint16_t ctl = mii_read(e, a, addr, MII_CONTROL);
            mii_write(e, a, addr, MII_CONTROL, uint16_t(ctl & ~ctl_isolate));
        } else {
            // Later PHYs are isolated so that only the first drives the port. The table keeps two;
            // a third and later PHY is isolated the same way but not recorded.
            if (a.phy_count < max_phys) a.phy[a.phy_count] = PhyEntry{addr, id1, id2};
            mii_write(e, a, addr, MII_CONTROL, ctl_autoneg | ctl_isolate);
        }
        found_any = true;
        // This check runs on every found PHY's pass but always resets phy[0]'s address. With that
        // quirk, phy[0] is reset once for each PHY found, 1 ms apart.
        if (phy_has(a.phy[0].id1, a.phy[0].id2, QIV_PHYD_PROBE_RESET)) {
            mii_write(e, a, uint8_t(a.phy[0].address), MII_CONTROL, ctl_reset);
            delay(e, 1);
        }
        // phy_count stops at max_phys, so three PHYs give phy_count 2.
        if (a.phy_count < max_phys) ++a.phy_count;
    }
    if (!found_any) return err_no_phy;

    uint16_t apc = 0;
    // If this BIOS read fails, apc stays 0 and the EEPROM path is taken.
    platform::pci_bios_read16(e.pf, e.cur.pci_address, cfg_apc_word, &apc);
    if (apc & IsAPCload_word) {
        bool found = false;
        // The first south bridge found has its APC gate bit cleared if it is set, and the scan
        // ends at that bridge. The gate is opened before the APC ports are read.
        for (unsigned bus = 0; bus < 256 && !found; ++bus)
            for (unsigned dev = 0; dev < 32 && !found; ++dev)
                for (unsigned fn = 0; fn < 8 && !found; ++fn) {
                    uint32_t id = platform::pci_cfg_read32(e.pf, uint8_t(bus), uint8_t(dev), uint8_t(fn), cfg_id);
                    if (!is_south_bridge(uint16_t(id), uint16_t(id >> 16))) continue;
                    found = true;
                    uint32_t gate = platform::pci_cfg_read32(e.pf, uint8_t(bus), uint8_t(dev), uint8_t(fn), sb_cfg_apc_gate);
                    if (gate & sb_apc_gate_bit)
                        platform::pci_cfg_write32(e.pf, uint8_t(bus), uint8_t(dev), uint8_t(fn), sb_cfg_apc_gate,
                                                  gate & ~sb_apc_gate_bit);
                }
        // The APC is an index/data port pair: write the index, then read the byte at APC_DATA.
        platform::port_out8(e.pf, APC_INDEX, apc_config);
        e.rgmii = (platform::port_in8(e.pf, APC_DATA) & apc_rgmii) ? 1 : 0;
        // The six address bytes sit at consecutive indexes starting at apc_mac.
        for (uint8_t i = 0; i < 6; ++i) {
            platform::port_out8(e.pf, APC_INDEX, uint8_t(apc_mac + i));
            a.perm_addr[i] = platform::port_in8(e.pf, APC_DATA);
        }
    } else {
        uint16_t config = eeprom_read_word(e, ee_word_config);
        eeprom_read_word(e, ee_word_mac);
        // This only ever sets the run-wide flag. A clear bit leaves a setting made while an
        // earlier adapter was probed.
        if (config & ee_config_rgmii) e.rgmii = 1;
        // Each EEPROM word holds two address bytes, low byte first. A word 0x2211 gives byte 0x11
        // and then byte 0x22.
        for (uint16_t w = 0; w < 3; ++w) {
            uint16_t v = eeprom_read_word(e, uint16_t(ee_word_mac + w));
            a.perm_addr[2 * w] = uint8_t(v);
            a.perm_addr[2 * w + 1] = uint8_t(v >> 8);
        }
    }
    // The working address starts equal to the permanent one, and hw_init programs the working one
    // into the controller.
    for (int i = 0; i < 6; ++i) a.cur_addr[i] = a.perm_addr[i];
    return 0;
}

// ---------------------------------------------------------------- initialisation and stop

void hw_init(Engine& e, ADAPTER& a) {
    // Resets first, masks interrupts, and builds both rings before TXDESC and RXDESC receive the
    // rings' physical addresses. The controller is therefore never handed a descriptor base whose
    // entries are not yet set up.
    reset_pulse(e.pf, e.cur.io_base, true);
    init_write(e, INTMASK, 0);
    init_tx_ring(e, a);
    init_rx_ring(e, a);
    init_write(e, TXCTL, txctl_init);
    init_write(e, TXDESC, a.tx_ring_phys);
    init_write(e, REG08, 0);
    init_write(e, RXCTL, rxctl_init);
    init_write(e, RXDESC, a.rx_ring_phys);
    init_write(e, REG18, 0);
    init_write(e, INTSTS, int_clear_all);
    init_write(e, CHIPCTL, 0);
    init_write(e, PMCTL, pmctl_init);
    init_write(e, STACTL, stactl_init);
    init_write(e, MIICTL, 0);
    init_write(e, TXMACCTL, txmacctl_init);
    init_write(e, REG54, reg54_init);
    init_write(e, RGDELAY, 0);
    init_write(e, REG5C, 0);
    init_write(e, RXMACCTL, rxmacctl_init);
    // The station address comes from cur_addr, so a changed working address takes effect on the
    // next hw_init.
    set_station_address(e.pf, e.cur.io_base, a.cur_addr, true);
    init_write(e, HASH0, 0);
    init_write(e, HASH1, 0);
    init_write(e, WUFCTL, 0);
    init_write(e, WUFDATA, 0);
    init_write(e, REG78, 0);
    init_write(e, REG7C, 0);
}

void hw_stop(Engine& e, ADAPTER&) {
    // Transmit is disabled before the reset pulse and receive after it, and then interrupts are
    // masked. None of these writes is read back.
    reg_clear(e, TXCTL, txctl_enable);
    reset_pulse_rmw(e.pf, e.cur.io_base);
    reg_clear(e, RXCTL, rxctl_enable);
    reg_write(e, INTMASK, 0);
}

void ring_restart(Engine& e, ADAPTER& a) {
    // Both rings are rebuilt and both software indexes zeroed while each engine is disabled, so
    // software and controller restart together at entry 0. Each enable is read back before going
    // on.
    init_tx_ring(e, a);
    init_rx_ring(e, a);
    reg_clear(e, TXCTL, txctl_enable);
    reset_pulse_rmw(e.pf, e.cur.io_base);
    a.tx_index = 0;
    reg_or(e, TXCTL, txctl_enable);
    reg_read(e, TXCTL);
    reg_clear(e, RXCTL, rxctl_enable);
    a.rx_index = 0;
    // Receive is started by ORing in rxctl_start, not rxctl_enable.
    reg_or(e, RXCTL, rxctl_start);
    reg_read(e, RXCTL);
    if (e.rgmii) {
        // With RGMII, the delay register is pulsed for 5 ms and then left at its run value.
        reg_write(e, RGDELAY, rgdelay_pulse);
        delay(e, 5);
        reg_write(e, RGDELAY, rgdelay_run);
    }
}

// ---------------------------------------------------------------- media

namespace {

// One row per forced 10/100 mode. It holds what goes into the PHY's advertise and control
// registers, and the speed, duplex and STACTL mode bits recorded once the link is up.
struct ForcedMode {
    uint32_t mode;
    uint16_t advertise;
    uint16_t control;      // ORed with the 0141 base
    uint16_t control_004d; // the control write that follows on a 004D PHY
    uint16_t speed;
    uint8_t duplex;
    uint32_t stactl;
};

constexpr ForcedMode forced_modes[] = {
    {media_10_half, 0x0021, 0x0000, 0x8000, 10, duplex_half, stactl_10_half},
    {media_10_full, 0x0061, 0x0100, 0x8100, 10, duplex_full, stactl_10_full},
    {media_100_half, 0x0081, 0x2000, 0xA000, 100, duplex_half, stactl_100_half},
    {media_100_full, 0x0181, 0x2100, 0xA100, 100, duplex_full, stactl_100_full},
};

// Speed and duplex are cleared first, so they stay 0 when the link never comes up.
int set_media_forced(Engine& e, ADAPTER& a, uint32_t mode) {
    a.speed = 0;
    a.duplex = 0;
    uint8_t phy = phy_addr(a);
    uint16_t id1 = mii_read(e, a, phy, MII_ID1);
    uint16_t id2 = mii_read(e, a, phy, MII_ID2);
    // The PHY is reset, with autonegotiation kept on for the RESET_KEEPS_AN quirk, and then given
    // 200 ms.
    mii_write(e, a, phy, MII_CONTROL, phy_has(id1, id2, QIV_PHYD_RESET_KEEPS_AN) ? uint16_t(ctl_reset | ctl_autoneg) : ctl_reset);
    delay(e, 200);
    // ORs the PHY address into MIICTL's PHY field. Bits already set there stay set.
    reg_or(e, MIICTL, uint32_t(phy) << mii_phy_shift);

    const PhyEntry& rec = selected_phy(a);
    uint16_t quirks = phy_quirks(rec.id1, rec.id2);
    uint16_t base = (quirks & QIV_PHYD_RESET_KEEPS_AN) ? ctl_reset : 0x0000;
    bool rewrite = quirks & QIV_PHYD_FORCED_REWRITE;
    uint16_t speed = 0;
    uint8_t duplex = 0;
    uint32_t speed_bits = 0;
    bool half = false;
    // 1000 Mb/s full duplex is not in the table. It puts the PHY into the gigabit test set-up
    // instead of writing advertise and control.
    if (mode == media_1000_full) {
        phy_gigabit_test_enter(e, a);
        reg_or(e, STACTL, stactl_gigabit);
        speed = 1000;
        duplex = duplex_full;
        speed_bits = stactl_1000_full;
    } else {
        // A mode that matches no row and is not 1000 full writes nothing to the PHY and leaves
        // speed_bits at 0. STACTL's mode field is then cleared, half duplex is cleared, and the
        // link wait still decides the result.
        for (const ForcedMode& m : forced_modes) {
            if (m.mode != mode) continue;
            mii_write(e, a, phy, MII_ADVERTISE, m.advertise);
            delay(e, 1);
            mii_write(e, a, phy, MII_CONTROL, uint16_t(base | m.control));
            delay(e, 1);
            if (rewrite) {
                mii_write(e, a, phy, MII_CONTROL, m.control_004d);
                delay(e, 1);
            }
            speed = m.speed;
            duplex = m.duplex;
            speed_bits = m.stactl;
            half = m.duplex == duplex_half;
        }
    }
    if (e.rgmii) reg_or(e, STACTL, stactl_rgmii_mode);
    // Only STACTL's mode field is replaced. Other bits are kept, including the RGMII bit ORed in
    // just above.
    reg_write(e, STACTL, (reg_read(e, STACTL) & ~stactl_mode_mask) | speed_bits);
    if (half)
        reg_or(e, TXMACCTL, txmacctl_half_duplex);
    else
        reg_clear(e, TXMACCTL, txmacctl_half_duplex);

    uint16_t status = 0;
    // Speed and duplex are recorded only when the link bit comes up within the wait.
    if (!mii_wait(e, a, phy, MII_STATUS, status_link, true, &status)) return err_no_link;
    a.speed = speed;
    a.duplex = duplex;
    return 0;
}

}  // namespace

int set_media(Engine& e, ADAPTER& a, uint32_t mode) {
    // Auto mode always resolves phy entry 0. It succeeds only when the returned status has the
    // link bit set.
    if (mode == media_auto) return (autoneg_resolve(e, a, 0) & status_link) ? 0 : err_no_link;
    return set_media_forced(e, a, mode);
}

uint16_t autoneg_resolve(Engine& e, ADAPTER& a, unsigned phy_index) {
    // An out-of-range index falls back to entry 0.
    const PhyEntry& entry = a.phy[phy_index < max_phys ? phy_index : 0];
    uint8_t phy = uint8_t(entry.address);
    uint16_t quirks = phy_quirks(entry.id1, entry.id2);
    mii_write(e, a, phy, MII_CONTROL, (quirks & QIV_PHYD_RESET_KEEPS_AN) ? uint16_t(ctl_reset | ctl_autoneg) : ctl_reset);

    bool reset_seen = false;
    uint16_t value = 0;
    // With this quirk the PHY readvertises the diagnostic's abilities plus 1000 full and restarts.
    // reset_seen is true when the reset bit is seen to clear.
    if (quirks & QIV_PHYD_AN_READVERTISE) {
        mii_write(e, a, phy, MII_ADVERTISE, QIV_PHYD_AN_ADVERTISE);
        mii_write(e, a, phy, MII_1000_CONTROL, gctl_1000_full);
        mii_write(e, a, phy, MII_CONTROL, uint16_t(ctl_reset | ctl_autoneg));
        reset_seen = mii_wait(e, a, phy, MII_CONTROL, ctl_reset, false, &value) != 0;
    }
    delay(e, 200);

    uint16_t status = 0;
    // The function returns the status read so far when autonegotiation never completes, unless the
    // quirk's reset was seen to clear; in that case only the link bit has to come up.
    if (!mii_wait(e, a, phy, MII_STATUS, status_autoneg_done, true, &status) && !reset_seen) return status;
    if (!mii_wait(e, a, phy, MII_STATUS, status_link, true, &status)) return status;

    uint16_t adv = mii_read(e, a, phy, MII_ADVERTISE);
    uint16_t partner = mii_read(e, a, phy, MII_PARTNER);
    uint16_t expansion = mii_read(e, a, phy, MII_EXPANSION);
    bool gigabit = false;
    // Gigabit is considered only on the two known devices. qivb needs the partner's next-page bit
    // and a received page. qiva additionally needs its own advertisement to carry next page. Other
    // devices resolve at 10/100 only.
    if (a.device == device_qivb)
        gigabit = (partner & adv_next_page) && (expansion & exp_page_received);
    else if (a.device == device_qiva)
        gigabit = (adv & adv_next_page) && (partner & adv_next_page) && (expansion & exp_page_received);
    uint16_t g = 0;
    if (gigabit) {
        uint16_t gstat = mii_read(e, a, phy, MII_1000_STATUS);
        uint16_t gctl = mii_read(e, a, phy, MII_1000_CONTROL);
        // Shifting the 1000BASE-T status right by two lines up the partner's 1000 full and half
        // bits with the local control bits, so g holds the gigabit modes both sides offer.
        g = uint16_t((gstat >> 2) & gctl);
    }

    uint16_t speed = 0;
    uint8_t duplex = 0;
    // The chain picks the fastest common mode, full duplex before half. For example, with no
    // gigabit and both sides offering 100 half and 10 full, it gives 100 half.
    uint16_t c = uint16_t(adv & partner);
    if (g & gctl_1000_full) {
        speed = 1000, duplex = duplex_full;
    } else if (g & gctl_1000_half) {
        speed = 1000, duplex = duplex_half;
    } else if (c & adv_100_full) {
        speed = 100, duplex = duplex_full;
    } else if (c & adv_100_half) {
        speed = 100, duplex = duplex_half;
    } else if (c & adv_10_full) {
        speed = 10, duplex = duplex_full;
    } else if (c & adv_10_half) {
        speed = 10, duplex = duplex_half;
    }

    // When there is no common mode, speed stays 0 and field stays 0. That clears STACTL's mode
    // field and records no link.
    uint32_t field = speed == 10 ? stactl_speed_10 : speed == 100 ? stactl_speed_100 : speed == 1000 ? stactl_autoneg_1000 : 0;
    if (duplex == duplex_full) field |= stactl_full_duplex;
    uint32_t v = reg_read(e, STACTL);
    if (e.rgmii) v |= stactl_rgmii_mode;
    v = (v & ~stactl_mode_mask) | field;
    reg_write(e, STACTL, v);
    // Read back so that the STACTL write has reached the controller before speed and duplex are
    // recorded.
    reg_read(e, STACTL);

    a.speed = speed;
    a.duplex = duplex;
    return status;
}

void restart_with_media(Engine& e, ADAPTER& a, uint32_t mode) {
    reset_pulse(e.pf, e.cur.io_base);
    // A phy[0] carrying the NO_RGMII quirk clears the run-wide RGMII flag for the rest of the run.
    if (e.rgmii && phy_has(a.phy[0].id1, a.phy[0].id2, QIV_PHYD_NO_RGMII)) e.rgmii = 0;
    // Forced 1000 Mb/s loopback skips PHY programming entirely. It only sets STACTL and waits 100
    // ms.
    if (mode == media_forced_1000_loop) {
        reg_write(e, STACTL, e.rgmii ? stactl_forced_1000_loop_rgmii : stactl_forced_1000_loop);
        delay(e, 100);
    } else {
        reg_write(e, STACTL, e.rgmii ? stactl_external_rgmii : stactl_external);
        set_media(e, a, mode);
    }
    ring_restart(e, a);
    // After the rings restart, an RGMII PHY gets its clock and then its skew written 5 ms apart,
    // but only when it has that quirk and a table entry. The lookup uses id2 masked to its model
    // bits.
    if (e.rgmii) {
        const PhyEntry& p = selected_phy(a);
        uint8_t phy = uint8_t(p.address);
        uint16_t quirks = phy_quirks(p.id1, p.id2);
        const qiv_phy* q = qiv_phy_find(p.id1, uint16_t(p.id2 & QIV_PHY_ID2_MODEL));
        if ((quirks & QIV_PHYD_RGMII_CLOCK) && q) {
            mii_write(e, a, phy, QIV_PHY_RGMII_CLOCK, q->rgmii_clock);
            delay(e, 5);
            mii_write(e, a, phy, QIV_PHY_RGMII_SKEW, q->rgmii_skew);
        }
        if (quirks & QIV_PHYD_RGMII_MODE) {
            mii_write(e, a, phy, QIV_PHY0141_EXT_STATUS, QIV_PHY0141_EXT_STATUS_RGMII);
            delay(e, 5);
            mii_write(e, a, phy, QIV_PHY0141_EXT_CONTROL, QIV_PHY0141_EXT_CONTROL_RGMII);
        }
    }
}

void start_internal_loopback(Engine& e, ADAPTER& a, unsigned speed) {
    reset_pulse(e.pf, e.cur.io_base);
    uint32_t v = 0;
    // Any other speed leaves v at 0, so STACTL receives only the RGMII bit or nothing.
    if (speed == 10) {
        v = stactl_internal_10;
    } else if (speed == 100) {
        v = stactl_internal_100;
        const PhyEntry& p = selected_phy(a);
        if (phy_has(p.id1, p.id2, QIV_PHYD_LOOP_100_FORCE)) mii_write(e, a, uint8_t(p.address), MII_CONTROL, QIV_PHYD_LOOP_100_CONTROL);
    } else if (speed == 1000) {
        v = stactl_internal_1000;
    }
    if (e.rgmii) v |= stactl_rgmii_mode;
    reg_write(e, STACTL, v);
    delay(e, 100);
    // At 100 Mb/s the extra bit is added after the 100 ms settle. It is skipped when phy[0]'s ID1
    // or model equals the 004D identity; phy[0] is tested here, not the selected PHY.
    if (speed == 100 && a.phy[0].id1 != QIV_PHY_004D_ID1 && (a.phy[0].id2 & QIV_PHY_ID2_MODEL) != QIV_PHY_004D_ID2) reg_or(e, STACTL, stactl_internal_100_extra);
    ring_restart(e, a);
}

}  // namespace qiv::engine
