#include "engine/wake.h"

namespace qiv::engine {

using namespace regs;

namespace {

constexpr uint8_t cfg_pm_control = 0x44;
constexpr uint32_t pme_enable_bit = 0x00000100;
constexpr uint32_t pme_status_bit = 0x00008000;
constexpr uint8_t sb_bus = 0, sb_device = 2, sb_function = 0;

uint32_t adapter_cfg_address(const Engine& e, uint8_t reg) { return 0x80000000u | (uint32_t(e.cur.pci_address) << 8) | reg; }

// Every arm starts alike: the south bridge may wake the machine, and the management interface is
// left idle with the PHY address the wake logic watches.
void arm_common(Engine& e) {
    sb_wake_enable(e);
    reg_write(e, MIICTL, mii_wake_address);
}

}  // namespace

void wuf_clear(Engine& e, ADAPTER&) { regs::wuf_clear(e.pf, e.cur.io_base); }

int wuf_set(Engine& e, ADAPTER& a, const uint8_t pattern[wuf_pattern_bytes], const uint8_t mask[wuf_mask_bytes]) {
    // Frame 0 would select slot 7 through the register's three bits: some other frame's slot.
    if (a.wuf_number < 1 || a.wuf_number > wuf_frames) return err_bad_frame_number;
    wuf_load(e.pf, e.cur.io_base, unsigned(a.wuf_number - 1), pattern, mask);
    return 0;
}

uint8_t sb_wake_enable(Engine& e) {
    platform::port_out8(e.pf, APC_INDEX, apc_wake);
    uint8_t v = platform::port_in8(e.pf, APC_DATA);
    platform::port_out8(e.pf, APC_INDEX, apc_wake);
    platform::port_out8(e.pf, APC_DATA, uint8_t(v | apc_wake_enable));
    platform::port_out8(e.pf, APC_INDEX, apc_wake);
    return platform::port_in8(e.pf, APC_DATA);
}

void pme_enable(Engine& e) {
    uint32_t address = adapter_cfg_address(e, cfg_pm_control);
    uint32_t v = platform::pci_cfg_read32_at(e.pf, address);
    // The status half is written as 0: a pending PME status is left as it is.
    platform::pci_cfg_write32_at(e.pf, address, (v & 0xFFFF) | pme_enable_bit);
}

void arm_wake_frame(Engine& e, ADAPTER&) {
    arm_common(e);
    reg_write(e, PMCTL, pmctl_frames_armed);
    reg_read(e, PMCTL);
    reg_write(e, WUFCTL, reg_read(e, WUFCTL) | wuf_enable_all);
    reg_read(e, WUFCTL);
    pme_enable(e);
}

void arm_magic(Engine& e, ADAPTER&) {
    arm_common(e);
    reg_write(e, STACTL, reg_read(e, STACTL) | stactl_wake);
    reg_write(e, PMCTL, pmctl_magic_armed);
    reg_write(e, WUFCTL, reg_read(e, WUFCTL) | wuf_magic);
    pme_enable(e);
}

void arm_link_change(Engine& e, ADAPTER& a) {
    arm_common(e);
    bool phy_004d = a.phy_count > 0 && phy_has(a.phy[0].id1, a.phy[0].id2, QIV_PHYD_WAKE_LINK_OWN);
    reg_write(e, STACTL, reg_read(e, STACTL) | (phy_004d ? stactl_wake_link_004d : stactl_wake));
    reg_write(e, PMCTL, reg_read(e, PMCTL) | pmctl_wake_link);
    pme_enable(e);
}

int soft_off(Engine& e) {
    uint32_t sb_id = platform::pci_cfg_read32(e.pf, sb_bus, sb_device, sb_function, 0x00);
    uint16_t base = uint16_t(platform::pci_cfg_read32_at(e.pf, sb_pm_base_address) & 0xFFFF);
    // Without a function at 00:02.0, or with its block not set up, base + 5 is some other
    // device's port (base 0xFFFF wraps round to the DMA controller's): nothing is written there.
    if ((sb_id & 0xFFFF) == 0xFFFF || base == 0 || base == 0xFFFF) return err_no_power_block;

    uint32_t address = adapter_cfg_address(e, cfg_pm_control);
    uint32_t v = platform::pci_cfg_read32_at(e.pf, address);
    platform::pci_cfg_write32_at(e.pf, address, v | pme_status_bit);  // writing the status 1 clears it

    uint16_t pm1 = uint16_t(base + pm1_control_high);
    uint32_t d = platform::port_in32(e.pf, pm1);
    platform::port_out32(e.pf, pm1, (d & 0xFFFFFF00u) | pm1_sleep_s5);
    platform::delay_ms(e.pf, soft_off_grace_ms);
    return err_still_on;
}

}  // namespace qiv::engine
