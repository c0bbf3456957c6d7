/*
 * Models the south bridge's configuration space, a 256-byte APC bank reached through index port
 * 0x78 and data port 0x79, and a 0x80-byte power-management block at the base held in
 * configuration 0x74. The bank is kept in apc.txt in the PC's state folder: read at construction,
 * with `initial` used when the file is missing or malformed, and rewritten whenever a byte
 * changes. Writing 0x74 remaps the I/O windows, and a sleep request of type 5 at block offset 5
 * stops the PC with a power-off.
 */
#include "sim/qiv/south_bridge.h"

#include "sim/pc.h"
#include "sim/qiv/state_file.h"

namespace qiv::sim {

QivSouthBridge::QivSouthBridge(Pc& pc, const QivSouthBridgeConfig& cfg, const std::array<uint8_t, 256>& initial)
    : PciFunction(cfg.where), pc_(pc), s5_wait_s_(cfg.s5_wait_s) {
    ConfigSpace& s = config();
    s.set16(0x00, 0x1039);
    s.set16(0x02, cfg.device);
    s.set16(0x04, 0x000F);
    // Class code 0x060100 fills the upper three bytes of 0x08; the revision byte stays 0.
    s.set32(0x08, 0x060100u << 8);
    s.set8(0x0E, 0x80);  // multi-function
    s.set32(0x48, cfg.apc_closed ? 0x2 : 0);
    s.declare(0x48, 0xFFFFFFFF);
    s.set32(0x74, cfg.pm_base & 0xFF80u);
    s.declare(0x74, 0x0000FF80);
    std::vector<uint32_t> saved;
    // The file must hold exactly 256 values of at most two hex digits, otherwise `initial` is
    // used.
    if (read_state_values(bank_file(), 256, 2, saved)) {
        for (unsigned i = 0; i < 256; ++i) bank_[i] = uint8_t(saved[i]);
    } else {
        bank_ = initial;
    }
    pc.claim_ports(0x78, 2, this);
}

std::filesystem::path QivSouthBridge::bank_file() const { return pc_.state_dir() / "apc.txt"; }

uint16_t QivSouthBridge::pm_base() const { return uint16_t(config().read32(0x74) & 0xFF80u); }

void QivSouthBridge::cfg_write32(uint8_t reg, uint32_t value, uint32_t mask) {
    config().write32(reg, value, mask);
    if ((reg & 0xFC) == 0x74) pc_.io_map_changed();
}

void QivSouthBridge::io_windows(std::vector<IoWindow>& out) {
    if (pm_base()) out.push_back(IoWindow{pm_base(), 0x80, this});
}

uint32_t QivSouthBridge::io_read(uint16_t port, unsigned width) {
    if (port == 0x78 || port == 0x79) {
        // A closed bank reads all ones at the access width.
        if (!bank_open()) return width == 1 ? 0xFF : (width == 2 ? 0xFFFF : 0xFFFFFFFF);
        uint32_t v = port == 0x78 ? index_ : bank_[index_];
        // A word read at 0x78 returns the index low and the selected byte high: index 5 holding
        // 0x20 reads 0x2005.
        if (width > 1 && port == 0x78) v |= uint32_t(bank_[index_]) << 8;
        return v;
    }
    uint32_t v = 0;
    // Bytes past the 0x80-byte block read 0xFF; the window is only registered when the base is
    // non-zero.
    unsigned off = unsigned(port - pm_base());
    for (unsigned k = 0; k < width; ++k) {
        uint8_t b = off + k < pm_.size() ? pm_[off + k] : 0xFF;
        v |= uint32_t(b) << (8 * k);
    }
    return v;
}

void QivSouthBridge::io_write(uint16_t port, unsigned width, uint32_t value) {
    if (port == 0x78 || port == 0x79) {
        if (!bank_open()) return;
        if (port == 0x78) {
            index_ = uint8_t(value);
            if (width == 1) return;
            value >>= 8;  // a word write at 0x78 also writes the data port
        }
        uint8_t b = uint8_t(value);
        // An unchanged byte skips the file rewrite.
        if (bank_[index_] == b) return;
        bank_[index_] = b;
        std::vector<uint32_t> v(bank_.begin(), bank_.end());
        write_state_values(bank_file(), "south bridge address bank (APC), 256 bytes", v, 16, 2);
        return;
    }
    unsigned off = unsigned(port - pm_base());
    for (unsigned k = 0; k < width && off + k < pm_.size(); ++k) pm_write_byte(off + k, uint8_t(value >> (8 * k)));
}

void QivSouthBridge::pm_write_byte(unsigned offset, uint8_t value) {
    if (offset != 5) {
        pm_[offset] = value;
        return;
    }
    // High byte of PM1 control: sleep enable (bit 5) with the sleep type in bits 4..2.
    pm_[offset] = uint8_t(value & ~0x20);
    if (!(value & 0x20)) return;
    unsigned type = (value >> 2) & 7;
    if (pc_.tracing()) pc_.trace_event("south bridge: sleep request, type " + std::to_string(type));
    if (type == 5) pc_.stop(StopReason::power_off, "the south bridge put the machine into S5 (soft-off)");
}

}  // namespace qiv::sim
