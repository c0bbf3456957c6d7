/*
 * Models a Qiv Ethernet controller as a PCI function: 32 dword registers behind an I/O window
 * drive a transmit and receive descriptor engine, an MII management engine, an EEPROM engine and
 * wake-up logic. Every register write first passes through per-revision masks built from the
 * bit-class rows (plain storage, write-one-to-clear, or left alone) and then starts whatever the
 * register triggers. The engines finish as events on the PC's clock and report through INTSTS;
 * update_irq recomputes the interrupt line after each change. Sent frames loop back in the MAC or
 * PHY or leave through the port. Received frames always meet the wake logic, then, outside
 * standby, the address filter and a receive descriptor. EEPROM words persist in a state file
 * between runs.
 */
#include "sim/qiv/controller.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "chip/qiv.h"
#include "sim/pc.h"
#include "sim/qiv/state_file.h"

namespace qiv::sim {

namespace {

// The model's own register map and, below, its own bit classes: written apart from the chip
// description (chip/) on purpose, so that a program built on the description is checked against
// an independent reading of the chip. tests/regs/model_tables_test.cpp holds the two together.
#define QIV_MODEL_REGISTERS(X)                                                                         \
    X(txctl, "TXCTL", 0x00) X(txdesc, "TXDESC", 0x04) X(reg08, "REG08", 0x08) X(reg0c, "REG0C", 0x0C)     \
    X(rxctl, "RXCTL", 0x10) X(rxdesc, "RXDESC", 0x14) X(reg18, "REG18", 0x18) X(reg1c, "REG1C", 0x1C)     \
    X(intsts, "INTSTS", 0x20) X(intmask, "INTMASK", 0x24) X(chipctl, "CHIPCTL", 0x28)                    \
    X(reg2c, "REG2C", 0x2C) X(pmctl, "PMCTL", 0x30) X(reg34, "REG34", 0x34) X(reg38, "REG38", 0x38)       \
    X(eectl, "EECTL", 0x3C) X(stactl, "STACTL", 0x40) X(miictl, "MIICTL", 0x44) X(reg48, "REG48", 0x48)   \
    X(reg4c, "REG4C", 0x4C) X(txmacctl, "TXMACCTL", 0x50) X(reg54, "REG54", 0x54)                        \
    X(rgdelay, "RGDELAY", 0x58) X(reg5c, "REG5C", 0x5C) X(rxmacctl, "RXMACCTL", 0x60)                    \
    X(staddr, "STADDR", 0x64) X(hash0, "HASH0", 0x68) X(hash1, "HASH1", 0x6C) X(wufctl, "WUFCTL", 0x70)   \
    X(wufdata, "WUFDATA", 0x74) X(reg78, "REG78", 0x78) X(reg7c, "REG7C", 0x7C)

// Register indexes (offset / 4).
#define QIV_MODEL_INDEX(id, name, offset) r_##id = (offset) / 4,
// Each register's index is its offset divided by four, so r_txctl is 0 and r_reg7c is 31; for
// example MIICTL at 0x44 gives r_miictl 17, which is also the index into regs_, rw_ and w1c_.
enum : unsigned { QIV_MODEL_REGISTERS(QIV_MODEL_INDEX) };
#undef QIV_MODEL_INDEX

// Bits the model acts on, under short names.
constexpr uint32_t int_tx_error = QIV_INT_TX_ERROR;
constexpr uint32_t int_rx_no_buffer = QIV_INT_RX_NO_BUFFER;
constexpr uint32_t int_tx_done = QIV_INT_TX_DONE;
constexpr uint32_t int_tx_idle = QIV_INT_TX_IDLE;
constexpr uint32_t int_rx_done = QIV_INT_RX_DONE;
constexpr uint32_t int_rx_error = QIV_INT_RX_ERROR;
constexpr uint32_t int_link = QIV_INT_LINK;
// Outside test mode this bit is never stored: intsts_value derives it from the PMCTL wake status
// bits on every read.
constexpr uint32_t int_wake = QIV_INT_WAKE;  // level of the wake status outside test mode
constexpr uint32_t int_bus_error = QIV_INT_BUS_ERROR;
constexpr uint32_t int_pending = QIV_INT_PENDING;
constexpr uint32_t pm_status_link = QIV_PMCTL_STATUS_LINK;
constexpr uint32_t pm_status_magic = QIV_PMCTL_STATUS_MAGIC;
constexpr uint32_t pm_status_frame = QIV_PMCTL_STATUS_FRAME;
constexpr uint32_t pm_status_all = QIV_PMCTL_STATUS_ALL;
constexpr uint32_t wuf_status_magic = QIV_WUF_STATUS_MAGIC;

// OWN sits in a descriptor's flags dword; software sets it to hand a descriptor over and the
// controller clears it when it gives the descriptor back.
constexpr uint32_t own = QIV_DESC_OWN;
constexpr uint32_t ring_end = QIV_DESC_RING_END;
constexpr uint32_t rx_good = QIV_RX_GOOD;
constexpr uint32_t max_tx_frame = QIV_TX_MAX_FRAME;
// Where a descriptor's dwords sit, and what its length and completion fields hold.
constexpr unsigned dw_status = QIV_OFFSET_OF(struct qiv_desc, status);
// Byte offsets within a descriptor. They serve both for reading fields out of a fetched copy and
// for the DMA addresses of the write-backs.
constexpr unsigned dw_flags = QIV_OFFSET_OF(struct qiv_desc, flags_low);
constexpr unsigned dw_buffer = QIV_OFFSET_OF(struct qiv_desc, buffer);
constexpr unsigned dw_size = QIV_OFFSET_OF(struct qiv_desc, size);
constexpr uint32_t desc_length_mask = QIV_RX_LENGTH_MASK;
// Clears the low bits when the engine wraps to the ring base, so a base written unaligned still
// yields an aligned first descriptor; this needs QIV_DESC_SIZE to be a power of two.
constexpr uint32_t desc_align_mask = QIV_DESC_SIZE - 1;
// The command word's bits the controller keeps on completion (its low four take the status).
constexpr uint16_t tx_cmd_kept = uint16_t(0xFFF0 & ~(own >> 16));
// What a receive descriptor's dword 1 keeps when the controller gives it back.
constexpr uint32_t rxd_kept = 0xFFFF0000u & ~own;

// The model's register bit classes of revision 0, bit 31 first, and how revisions 1 and 2 (and
// later) differ.
const char* const model_mac_rows[32] = {
    "1111 2222 1111 1112 1112 2222 1177 1172",  // 0x00 TXCTL
    "2222 2222 2222 2222 2222 2222 2222 1111",  // 0x04 TXDESC
    "2222 2222 2222 2222 2222 2222 2222 2222",  // 0x08
    "7777 7777 7777 7777 7777 7777 7777 1111",  // 0x0C
    "1111 1122 1112 2222 1112 2222 1117 1172",  // 0x10 RXCTL
    "2222 2222 2222 2222 2222 2222 2222 1111",  // 0x14 RXDESC
    "2222 2222 2222 2222 2222 2222 2222 2222",  // 0x18
    "7777 7777 7777 7777 7777 7777 7777 1111",  // 0x1C
    "1581 1111 1115 5555 1111 1111 5555 5555",  // 0x20 INTSTS
    "2222 2222 2222 2222 2222 2222 2222 2222",  // 0x24 INTMASK
    "2222 2222 2222 2222 2111 1111 1111 1112",  // 0x28 CHIPCTL
    "7777 7777 7777 7777 7777 7777 7777 7777",  // 0x2C
    "6666 6666 6611 1111 2222 2222 2211 1111",  // 0x30 PMCTL
    "1111 1111 1111 1111 1111 1111 1111 1111",  // 0x34
    "1111 1111 1111 1111 1111 1111 1111 1117",  // 0x38
    "7777 7777 7777 7777 2222 2222 7111 1222",  // 0x3C EECTL
    "2111 2222 1122 2222 2112 2211 2222 2112",  // 0x40 STACTL
    "7777 7777 7777 7777 2222 2222 2227 7222",  // 0x44 MIICTL
    "2222 2222 2222 2222 2222 2222 2222 2222",  // 0x48
    "1111 1111 1111 1111 1111 1111 2222 2222",  // 0x4C
    "2222 2222 2222 2222 2222 2222 2222 2222",  // 0x50 TXMACCTL
    "2222 2222 2222 2222 2222 2222 2222 2222",  // 0x54
    "1111 1111 1111 1111 2222 2222 2222 2112",  // 0x58 RGDELAY
    "1111 1111 1111 1111 1111 1111 1111 1111",  // 0x5C
    "2222 2222 2222 2222 1111 2222 1222 2222",  // 0x60 RXMACCTL
    "2222 2222 2222 2222 2222 2222 2222 2222",  // 0x64 STADDR
    "2222 2222 2222 2222 2222 2222 2222 2222",  // 0x68 HASH0
    "2222 2222 2222 2222 2222 2222 2222 2222",  // 0x6C HASH1
    "6111 1112 6666 6666 1222 2222 2222 2222",  // 0x70 WUFCTL
    "2222 2222 2222 2222 2222 2222 2222 2222",  // 0x74 WUFDATA
    "1111 1111 1111 1111 2222 2222 2222 2222",  // 0x78
    "1111 1111 1111 1111 1111 1111 1111 1111",  // 0x7C
};

// One override of the revision-0 row: every bit set in mask, in the register at offset, takes
// class cls.
struct ClassChange {
    uint8_t offset;
    uint32_t mask;
    char cls;
};
// Applied only for revision 1; revision 0 uses the rows as they stand.
const ClassChange model_rev1_changes[] = {
    {0x08, 0xFFFFFFFF, '0'}, {0x18, 0xFFFFFFFF, '0'}, {0x38, 0x00000004, '2'},
    {0x40, 0x40000000, '2'}, {0x54, 0x000000E0, '1'}, {0x78, 0x00FF0000, '2'},
};
// Applied for revision 2 and every later one. Two entries for 0x78 touch different bits and are
// applied in order.
const ClassChange model_rev2_changes[] = {
    {0x08, 0xFFFFFFFF, '0'}, {0x18, 0xFFFFFFFF, '0'}, {0x10, 0x0C000000, '2'}, {0x3C, 0x00000020, '2'},
    {0x40, 0x40000000, '2'}, {0x54, 0x000000E0, '1'}, {0x60, 0x00003080, '2'}, {0x78, 0xFF000000, '0'},
    {0x78, 0x00FF0000, '2'}, {0x7C, 0x000000FF, '2'},
};

// Fields of the command registers.
unsigned wuf_frame(uint32_t wufctl) { return (wufctl >> QIV_WUF_FRAME_SHIFT) & (QIV_WUF_FRAMES - 1); }
// Four mask dwords per wake-up frame cover its first 128 bytes; this field picks which dword
// WUFDATA shows.
unsigned wuf_mask_dword(uint32_t wufctl) { return (wufctl >> QIV_WUF_MASK_SHIFT) & 3; }
uint32_t wake_frame_bit(unsigned f) { return uint32_t(1) << (QIV_PMCTL_WAKE_FRAME_SHIFT + f); }
unsigned ee_op(uint32_t eectl) { return (eectl >> QIV_EE_OP_SHIFT) & QIV_EE_OP_CODE_MASK; }
unsigned ee_address(uint32_t eectl) { return (eectl >> QIV_EE_ADDR_SHIFT) & QIV_EEPROM_ADDR_MASK; }
// Control instructions (enable, disable, erase all, write all) carry their sub-code in the top
// bits of the address field.
unsigned ee_control(unsigned address) { return address >> QIV_EE_CONTROL_SHIFT; }

// Descriptors are read and written as little-endian bytes, whatever the host's byte order.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// The CRC of the receive filter and the wake-up frame matcher is the chip description's.
uint32_t crc_update(uint32_t crc, uint8_t byte) { return qiv_crc_byte(crc, byte); }

}  // namespace

#define QIV_MODEL_ENTRY(id, name, offset) {name, offset},
// The exported map lists name and offset in index order, built from the same X-macro list as the
// index enum so the two cannot disagree.
const ModelRegister model_registers[32] = {QIV_MODEL_REGISTERS(QIV_MODEL_ENTRY)};
#undef QIV_MODEL_ENTRY

// `buffer` must hold at least 40 bytes: 32 class digits, 7 group spaces and the terminator.
const char* mac_class_row(uint8_t revision, unsigned index, char* buffer) {
    // The index is masked to 0..31 so any value picks a row; overrides then match only when index
    // * 4 equals an entry's offset.
    std::strcpy(buffer, model_mac_rows[index & 31]);
    auto apply = [&](const ClassChange* c, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            if (c[i].offset != index * 4) continue;
            for (int b = 0; b < 32; ++b)
                if (c[i].mask & (1u << b)) buffer[(31 - b) + (31 - b) / 4] = c[i].cls;
        }
    };
    if (revision == 1) apply(model_rev1_changes, std::size(model_rev1_changes));
    else if (revision >= 2) apply(model_rev2_changes, std::size(model_rev2_changes));
    return buffer;
}

// ---------------------------------------------------------------- construction

namespace {

// Formats the PCI location the usual way, e.g. bus 0, device 4, function 0 becomes "00:04.0";
// trace messages and the EEPROM state file's description both use it.
std::string place_of(const PciAddress& where) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x:%02x.%x", where.bus, where.device, where.function);
    return buf;
}

}  // namespace

QivController::QivController(Pc& pc, const QivAdapterConfig& cfg)
    : PciFunction(cfg.where), pc_(pc), cfg_(cfg), place_(place_of(cfg.where)), port_(pc.clock(), place_) {
    // The class masks come first because they also set the EEPROM-present strap in REG38;
    // init_eeprom then writes only the station address and RGMII bit over the registers.
    init_register_classes();
    init_config_space();
    init_phys_and_port();
    init_eeprom();
}

// Register bit behaviour of this revision. Untested bits (classes 0 and 7) are plain storage unless
// a register gives them a meaning below.
void QivController::init_register_classes() {
    // Reading the masks out of the class rows costs more than the rest of building a controller, so
    // it is done once for each kind of revision the rows tell apart (0, 1, 2 and later).
    struct Masks {
        // Per register: bits a write stores (rw) and bits a written one clears (w1c).
        uint32_t rw[32], w1c[32];
    };
    // A function-local static, so the rows are parsed once per process, on the first controller
    // built, and shared by every later one.
    static const std::array<Masks, 3> kinds = [] {
        std::array<Masks, 3> k{};
        for (uint8_t revision = 0; revision < 3; ++revision)
            for (unsigned i = 0; i < 32; ++i) {
                char row[40];
                mac_class_row(revision, i, row);
                // Bits the row marks 2, 0 or 7 take written values; 3, 5 or 6 clear on a written
                // one; bits of every other class (such as 1 or 8) ignore writes.
                k[revision].rw[i] = class_mask(row, '2') | class_mask(row, '0') | class_mask(row, '7');
                k[revision].w1c[i] = class_mask(row, '3') | class_mask(row, '5') | class_mask(row, '6');
            }
        return k;
    }();
    // Revisions past 2 share the revision-2 masks.
    const Masks& m = kinds[std::min<uint8_t>(cfg_.revision, 2)];
    std::copy(std::begin(m.rw), std::end(m.rw), rw_);
    std::copy(std::begin(m.w1c), std::end(m.w1c), w1c_);
    // The poll demand bits are not storage. TXCTL's is set only explicitly when written as one
    // (see write_reg), so writing zero never cancels a pending poll; RXCTL's can never be set by a
    // write.
    rw_[r_txctl] &= ~uint32_t(QIV_TXCTL_POLL);  // poll demand
    rw_[r_rxctl] &= ~uint32_t(QIV_RXCTL_POLL);
    // INTSTS has no plain-storage bits: its bits are set only by raise and cleared only by writing
    // ones to w1c bits.
    rw_[r_intsts] = 0;
    // With reg2c_all_ones set, every REG2C bit takes what is written; otherwise writes leave REG2C
    // unchanged.
    rw_[r_reg2c] = cfg_.faults.reg2c_all_ones ? 0xFFFFFFFF : 0;
    // Software cannot write the EEPROM-present bit; it reads as fitted or not according to the
    // bench.
    rw_[r_reg38] &= ~uint32_t(QIV_REG38_EEPROM_PRESENT);  // a strap
    regs_[r_reg38] = cfg_.eeprom ? QIV_REG38_EEPROM_PRESENT : 0;
}

void QivController::init_config_space() {
    const QivAdapterConfig& cfg = cfg_;
    ConfigSpace& s = config();
    s.set16(PCI_CFG_VENDOR, cfg.vendor);
    s.set16(PCI_CFG_DEVICE, cfg.device);
    // I/O and memory decoding start enabled; bus mastering only as the bench says, and transmit
    // and receive both refuse to run without it.
    s.set16(PCI_CFG_COMMAND, uint16_t(PCI_CMD_IO | PCI_CMD_MEMORY | (cfg.bus_master ? PCI_CMD_BUS_MASTER : 0)));
    s.set16(PCI_CFG_STATUS, 0x0210);  // capabilities list, medium decode timing
    // The top 24 bits hold class 0x02, subclass 0, interface 0; the low byte holds the revision.
    s.set32(PCI_CFG_REVISION, (0x020000u << 8) | cfg.revision);  // class: Ethernet controller
    s.declare(PCI_CFG_COMMAND, PCI_CMD_IO | PCI_CMD_MEMORY | PCI_CMD_BUS_MASTER | PCI_CMD_INTX_DISABLE);
    switch (cfg.io_bars) {
        case QivIoBars::bar14:
            // Only bar14 uses a memory BAR, and its low 7 bits are cleared to keep it 128-byte
            // aligned.
            s.set32(PCI_CFG_BAR0, cfg.mem_base & 0xFFFFFF80u);
            s.set32(PCI_CFG_BAR1, uint32_t(cfg.io_base) | PCI_BAR_IO);
            break;
        case QivIoBars::bar10:
            s.set32(PCI_CFG_BAR0, uint32_t(cfg.io_base) | PCI_BAR_IO);
            s.set32(PCI_CFG_BAR1, 0);
            break;
        case QivIoBars::both:
            s.set32(PCI_CFG_BAR0, uint32_t(cfg.io_base_10) | PCI_BAR_IO);
            s.set32(PCI_CFG_BAR1, uint32_t(cfg.io_base) | PCI_BAR_IO);
            break;
    }
    s.declare(PCI_CFG_BAR0, ~(QIV_IO_WINDOW - 1u));
    // BAR1 is always an I/O BAR or zero here, so only its low 16 bits are declared.
    s.declare(PCI_CFG_BAR1, 0x0000FFFFu & ~(QIV_IO_WINDOW - 1u));
    s.set16(PCI_CFG_SUBSYS_VENDOR, cfg.subsystem_vendor);
    s.set16(PCI_CFG_SUBSYS_ID, cfg.subsystem);
    s.set8(PCI_CFG_CAPABILITIES, QIV_CFG_PM_CAP);
    s.set8(PCI_CFG_IRQ_LINE, cfg.irq);
    s.set8(PCI_CFG_IRQ_PIN, 0x01);  // INTA#
    s.declare(PCI_CFG_IRQ_LINE, 0x000000FF);
    // Power management capability: version 2, PME from D0, D3hot and D3cold.
    s.set32(QIV_CFG_PM_CAP, 0xC8020001);
    s.declare(QIV_CFG_PM, PCI_PM_PME_ENABLE | PCI_PM_STATE_MASK, PCI_PM_PME_STATUS);
    // Software reads this bit to learn whether the station address comes from the south bridge
    // bank instead of the EEPROM.
    s.set32(QIV_CFG_APC, cfg.address_source == QivAddressSource::apc ? QIV_APC_LOAD : 0);
    s.declare(QIV_CFG_FC, 0xFFFFFFFF);
}

// The PHYs; the first one drives the port. What is plugged in comes later (install_qiv_devices).
void QivController::init_phys_and_port() {
    // Each PHY is given only the PHY-space stuck bits that name its own address.
    for (const QivPhyConfig& pcfg : cfg_.phys) {
        std::vector<QivStuckBit> stuck;
        for (const QivStuckBit& b : cfg_.faults.stuck)
            if (b.space == QivStuckBit::Space::phy && b.phy == pcfg.address) stuck.push_back(b);
        const PhyIdentity* id = find_phy_identity(pcfg.id1, pcfg.id2);
        phys_.push_back(std::make_unique<QivPhy>(pc_, *id, pcfg, std::move(stuck)));
    }
    // Without a PHY the port stays unwired; send_frame then drops every frame with "no PHY".
    if (phys_.empty()) return;
    QivPhy* phy = phys_.front().get();
    // Wired in both directions, and the controller listens to the PHY, which is how link changes
    // reach link_changed.
    port_.wire(phy, this);
    phy->wire(&port_);
    phy->set_listener(this);
}

// What an earlier run left in the EEPROM, else what the bench describes; then the power-on load of
// the station address from it.
void QivController::init_eeprom() {
    const QivAdapterConfig& cfg = cfg_;
    std::vector<uint32_t> saved;
    // A state file that reads back as 64 values wins outright, including over the bench's
    // eeprom_words, so what software wrote in an earlier run survives.
    if (read_state_values(eeprom_file(), 64, 4, saved)) {
        for (unsigned i = 0; i < 64; ++i) eeprom_[i] = uint16_t(saved[i]);
    } else {
        // Built contents: words 32 to 63 erased (0xFFFF), words 0 to 31 zero before the fields
        // below fill them in.
        eeprom_.fill(0xFFFF);
        for (unsigned i = 0; i < 32; ++i) eeprom_[i] = 0;
        eeprom_[QIV_EE_WORD_DEVICE] = cfg.device == QIV_DEVICE_A ? QIV_DEVICE_A : QIV_DEVICE_B;
        eeprom_[1] = cfg.revision;
        eeprom_[QIV_EE_WORD_CONFIG] = cfg.rgmii ? QIV_EE_CONFIG_RGMII : 0;
        // Two address bytes per word, first byte low: 00:11:22:33:44:55 gives words 0x1100, 0x3322
        // and 0x5544.
        for (int i = 0; i < 3; ++i) eeprom_[QIV_EE_WORD_MAC + i] = uint16_t(cfg.mac[2 * i] | (cfg.mac[2 * i + 1] << 8));
        eeprom_[6] = cfg.subsystem_vendor;
        eeprom_[7] = cfg.subsystem;
        // Bench words replace the built ones from word 0 on, at most 64 of them.
        for (size_t i = 0; i < cfg.eeprom_words.size() && i < 64; ++i) eeprom_[i] = cfg.eeprom_words[i];
    }
    // Without an EEPROM, or with the address in the south bridge bank, the address registers keep
    // their reset contents here.
    if (cfg.eeprom && cfg.address_source == QivAddressSource::eeprom) {
        uint8_t mac[6];
        for (int i = 0; i < 3; ++i) {
            mac[2 * i] = uint8_t(eeprom_[QIV_EE_WORD_MAC + i]);
            mac[2 * i + 1] = uint8_t(eeprom_[QIV_EE_WORD_MAC + i] >> 8);
        }
        power_on_load(mac, eeprom_[QIV_EE_WORD_CONFIG] & QIV_EE_CONFIG_RGMII);
    }
}

QivController::~QivController() {
    // The scheduled lambdas capture `this`, so every pending event must be cancelled before the
    // controller goes away.
    for (Clock::EventId e : {mii_event_, ee_event_, tx_event_, tx_fetch_event_})
        if (e) pc_.clock().cancel(e);
}

std::filesystem::path QivController::eeprom_file() const {
    char name[32];
    // One file per PCI location, e.g. "eeprom-00-04-0.txt", so adapters in different slots keep
    // separate contents.
    std::snprintf(name, sizeof name, "eeprom-%02x-%02x-%x.txt", cfg_.where.bus, cfg_.where.device, cfg_.where.function);
    return pc_.state_dir() / name;
}

void QivController::power_on_load(const uint8_t mac[6], bool rgmii) {
    // Address bytes 0 and 1 go into RXMACCTL's high half, bytes 2 to 5 into STADDR; accepts and
    // wake_check read the address back in this same layout.
    regs_[r_rxmacctl] = (regs_[r_rxmacctl] & 0xFFFF) | (uint32_t(mac[0] | (mac[1] << 8)) << 16);
    regs_[r_staddr] = uint32_t(mac[2]) | (uint32_t(mac[3]) << 8) | (uint32_t(mac[4]) << 16) | (uint32_t(mac[5]) << 24);
    // Only the RGMII bit of STACTL is replaced; its other bits keep their value.
    regs_[r_stactl] = (regs_[r_stactl] & ~uint32_t(QIV_STACTL_RGMII)) | (rgmii ? QIV_STACTL_RGMII : 0);
}

std::string QivController::device_name() const {
    // A different vendor ID overrides the device ID when naming the controller.
    if (cfg_.vendor == QIV_ALT_VENDOR) return "Qiv-compatible controller";
    return cfg_.device == QIV_DEVICE_A ? "QivA" : "QivB";
}

QivPhy* QivController::phy_at(uint8_t address) {
    // The first PHY at the address answers; nullptr when none does, which reads as an undriven
    // management line.
    for (auto& p : phys_)
        if (p->address() == address) return p.get();
    return nullptr;
}

void QivController::trace(const char* fmt, ...) const {
    // Tracing off costs only this test. Longer messages are cut to fit the 256-byte buffer.
    if (!pc_.tracing()) return;
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, "qiv %s: ", place_.c_str());
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf + n, sizeof buf - size_t(n), fmt, ap);
    va_end(ap);
    pc_.trace_event(buf);
}

// ---------------------------------------------------------------- configuration space

uint32_t QivController::cfg_read32(uint8_t reg) {
    uint32_t v = config().read32(reg);
    // Stuck bits match on the dword-aligned offset, so they apply whatever byte of the dword the
    // caller asked for.
    for (const QivStuckBit& b : cfg_.faults.stuck)
        if (b.space == QivStuckBit::Space::pci && b.reg == (reg & 0xFC))
            v = (v & ~(1u << b.bit)) | (uint32_t(b.value) << b.bit);
    return v;
}

void QivController::cfg_write32(uint8_t reg, uint32_t value, uint32_t mask) {
    // The command word is read before the write so edges of its bits can be detected afterwards.
    uint16_t before = config().read16(PCI_CFG_COMMAND);
    config().write32(reg, value, mask);
    if ((reg & 0xFC) == PCI_CFG_COMMAND) {
        uint16_t after = config().read16(PCI_CFG_COMMAND);
        // Toggling INTx disable can raise or drop the line with no change in interrupt status.
        if ((before ^ after) & PCI_CMD_INTX_DISABLE) update_irq();
        // tx_kick refuses while bus mastering is off, so a poll demand left pending then starts
        // when mastering comes on.
        if (!(before & PCI_CMD_BUS_MASTER) && (after & PCI_CMD_BUS_MASTER)) tx_kick();
    }
}

void QivController::io_windows(std::vector<IoWindow>& out) {
    add_io_bar_window(out, PCI_CFG_BAR0, QIV_IO_WINDOW, this);
    add_io_bar_window(out, PCI_CFG_BAR1, QIV_IO_WINDOW, this);
}

bool QivController::bus_master() const { return (config().read16(PCI_CFG_COMMAND) & PCI_CMD_BUS_MASTER) != 0; }

// ---------------------------------------------------------------- register access

uint32_t QivController::io_read(uint16_t port, unsigned width) {
    // Example: a two-byte read at window offset 0x23 reads register 8, shifts by 24, and because 3
    // + 2 exceeds 4, takes register 9's low byte too.
    unsigned off = port & (QIV_IO_WINDOW - 1);
    unsigned shift = 8 * (off & 3);
    uint64_t v = read_reg(off / 4);
    // Bytes past the end of the window are not ours: the bus reads them as ones.
    if ((off & 3) + width > 4) v |= uint64_t(off / 4 < 31 ? read_reg(off / 4 + 1) : 0xFFFFFFFFu) << 32;
    v >>= shift;
    // A four-byte read is returned unmasked because shifting 1u by 32 would be undefined.
    return width == 4 ? uint32_t(v) : uint32_t(v) & ((1u << (8 * width)) - 1);
}

void QivController::io_write(uint16_t port, unsigned width, uint32_t value) {
    unsigned off = port & (QIV_IO_WINDOW - 1);
    unsigned shift = 8 * (off & 3);
    // Byte lanes the access covers, shifted to its place; lanes beyond bit 31 belong to the next
    // register.
    uint64_t lanes = (width == 4 ? 0xFFFFFFFFull : (1ull << (8 * width)) - 1) << shift;
    uint64_t v = uint64_t(value) << shift;
    write_reg(off / 4, uint32_t(v), uint32_t(lanes));
    // The spilled part of a write past register 31 is dropped.
    if ((lanes >> 32) && off / 4 < 31) write_reg(off / 4 + 1, uint32_t(v >> 32), uint32_t(lanes >> 32));
}

uint32_t QivController::intsts_value() const {
    // The wake and pending bits are built on each read, never taken as stored.
    uint32_t v = regs_[r_intsts] & ~(int_wake | int_pending);
    // In test mode the wake bit is stored state, captured on entering test mode and cleared by
    // writing it; otherwise it reflects any wake status set in PMCTL.
    if (test_mode()) v |= regs_[r_intsts] & int_wake;
    else if (wake_pending_status()) v |= int_wake;
    // Pending means some cause is both set and unmasked; the mask's own pending bit is left out of
    // the test.
    if (v & regs_[r_intmask] & ~int_pending) v |= int_pending;
    return v;
}

uint32_t QivController::read_reg(unsigned i) {
    uint32_t v;
    switch (i) {
        case r_intsts: v = intsts_value(); break;
        case r_wufdata: {
            uint32_t c = regs_[r_wufctl];
            // WUFDATA is a window: WUFCTL picks the wake-up frame and either its CRC or one of its
            // four mask dwords.
            v = (c & QIV_WUF_SELECT_CRC) ? wuf_crc_[wuf_frame(c)] : wuf_mask_[wuf_frame(c)][wuf_mask_dword(c)];
            break;
        }
        default: v = regs_[i]; break;
    }
    // Stuck MAC bits apply last, even to the INTSTS value built above and to WUFDATA's selected
    // slot.
    for (const QivStuckBit& b : cfg_.faults.stuck)
        if (b.space == QivStuckBit::Space::mac && b.reg == i * 4) v = (v & ~(1u << b.bit)) | (uint32_t(b.value) << b.bit);
    return v;
}

void QivController::write_reg(unsigned i, uint32_t value, uint32_t mask) {
    // While its engine runs, a write to MIICTL or EECTL is dropped whole, busy bit and data alike,
    // so software can't change an instruction in flight.
    if ((i == r_miictl && mii_busy_) || (i == r_eectl && ee_busy_)) return;  // the engine owns it
    uint32_t old = regs_[i];
    uint32_t rw = rw_[i] & mask;
    uint32_t v = (old & ~rw) | (value & rw);
    // Example: writing 0x00000004 to a register whose bit 2 is write-one-to-clear clears that bit
    // and changes nothing else.
    v &= ~(value & w1c_[i] & mask);
    regs_[i] = v;
    // Side effects go by the bits written as one, even bits the rw mask doesn't store, such as the
    // poll demands.
    uint32_t written = value & mask;
    switch (i) {
        case r_txctl:
            if (written & QIV_TXCTL_POLL) regs_[i] |= QIV_TXCTL_POLL;
            tx_kick();
            break;
        // Writing a ring base moves the engine's current pointer back to it at once.
        case r_txdesc: tx_ptr_ = regs_[i]; break;
        case r_rxdesc: rx_ptr_ = regs_[i]; break;
        case r_intsts:
            if (test_mode() && (written & int_wake)) regs_[i] &= ~int_wake;
            update_irq();
            break;
        case r_intmask: update_irq(); break;
        case r_chipctl: {
            bool was_test = (old & QIV_CHIPCTL_TEST_MODE) == QIV_CHIPCTL_TEST_MODE;
            // Entering test mode captures the current wake status into INTSTS, so the bit can be
            // cleared by software from then on.
            if (!was_test && test_mode())
                regs_[r_intsts] = (regs_[r_intsts] & ~int_wake) | (wake_pending_status() ? int_wake : 0);
            // A rising reset bit resets the engines; a falling one restarts transmit, which
            // tx_kick refuses while the reset bit is set.
            if (!(old & QIV_CHIPCTL_RESET) && (v & QIV_CHIPCTL_RESET)) soft_reset();
            else if ((old & QIV_CHIPCTL_RESET) && !(v & QIV_CHIPCTL_RESET)) tx_kick();
            update_irq();
            break;
        }
        case r_pmctl: update_irq(); break;
        case r_eectl:
            // The rw merge has already stored the instruction, so the engine reads it from EECTL
            // when it finishes.
            if (written & QIV_EE_BUSY) eeprom_start();
            break;
        case r_miictl:
            if (written & QIV_MII_BUSY) mii_start();
            break;
        case r_wufdata: {
            uint32_t c = regs_[r_wufctl];
            uint32_t& slot = (c & QIV_WUF_SELECT_CRC) ? wuf_crc_[wuf_frame(c)] : wuf_mask_[wuf_frame(c)][wuf_mask_dword(c)];
            // The selected slot takes the written bytes under the lane mask; the copy the rw merge
            // left in regs_ is never read back.
            slot = (slot & ~mask) | (value & mask);
            break;
        }
        default: break;
    }
}

void QivController::soft_reset() {
    trace("soft reset");
    // Only the transmit events are cancelled; an MII or EEPROM instruction in flight still
    // completes.
    for (Clock::EventId* e : {&tx_event_, &tx_fetch_event_}) {
        if (*e) pc_.clock().cancel(*e);
        *e = 0;
    }
    tx_active_ = false;
    tx_sent_since_idle_ = false;
    tx_ptr_ = regs_[r_txdesc];
    // Both engines start again at their ring bases.
    rx_ptr_ = regs_[r_rxdesc];
    regs_[r_txctl] &= ~uint32_t(QIV_TXCTL_POLL);
    regs_[r_intsts] = 0;
    // Wake configuration, wake status and the wake-up frame slots all go back to zero.
    regs_[r_pmctl] = 0;
    regs_[r_wufctl] = 0;
    std::memset(wuf_crc_, 0, sizeof wuf_crc_);
    std::memset(wuf_mask_, 0, sizeof wuf_mask_);
    port_.drop_arriving();
}

void QivController::raise(uint32_t bits) {
    // Status bits accumulate until software clears them by writing ones.
    regs_[r_intsts] |= bits;
    update_irq();
}

void QivController::update_irq() {
    // The line is low on standby power, with INTx disabled, or with no unmasked cause pending.
    bool level = !standby_ && (intsts_value() & regs_[r_intmask] & ~int_pending) != 0 &&
                 !(config().read16(PCI_CFG_COMMAND) & PCI_CMD_INTX_DISABLE);
    // set_irq_line is called only when the level actually changes.
    if (level == irq_level_) return;
    irq_level_ = level;
    pc_.set_irq_line(cfg_.irq, level);
}

// ---------------------------------------------------------------- MII management

void QivController::mii_start() {
    mii_busy_ = true;
    // The instruction completes mii_frame_ns later; until then the busy bit reads as set and
    // writes to MIICTL are dropped.
    mii_event_ = pc_.clock().schedule_in(cfg_.mii_frame_ns, [this] { mii_done(); });
}

void QivController::mii_done() {
    mii_event_ = 0;
    uint32_t c = regs_[r_miictl];
    uint8_t reg = (c >> QIV_MII_REG_SHIFT) & QIV_MII_ADDR_MASK, addr = (c >> QIV_MII_PHY_SHIFT) & QIV_MII_ADDR_MASK;
    QivPhy* phy = phy_at(addr);
    if (c & QIV_MII_OP_WRITE) {
        uint16_t data = uint16_t(c >> QIV_MII_DATA_SHIFT);
        if (phy) phy->mdio_write(reg, data);
        trace("mii write phy %u reg %u <- 0x%04x%s", addr, reg, data, phy ? "" : " (no PHY)");
    } else {
        // A read from an address no PHY answers returns all ones.
        uint16_t data = phy ? phy->mdio_read(reg) : 0xFFFF;  // nobody drives the data line
        // The result fills the high half; the instruction in the low half stays as written.
        regs_[r_miictl] = (regs_[r_miictl] & 0xFFFF) | (uint32_t(data) << QIV_MII_DATA_SHIFT);
        trace("mii read phy %u reg %u -> 0x%04x", addr, reg, data);
    }
    // Busy clears only after the data is in place.
    regs_[r_miictl] &= ~uint32_t(QIV_MII_BUSY);
    mii_busy_ = false;
}

// ---------------------------------------------------------------- EEPROM

void QivController::eeprom_start() {
    ee_busy_ = true;
    // With eeprom_busy set, busy never clears, so every later EECTL write is dropped.
    if (cfg_.faults.eeprom_busy) {
        trace("eeprom instruction 0x%04x started; the engine never finishes", regs_[r_eectl] & 0xFFFF);
        return;
    }
    unsigned op = ee_op(regs_[r_eectl]);
    // Write-all counts as a write for timing; the other control instructions are quicker.
    bool writes_all = op == QIV_EE_OP_CODE_CONTROL && ee_control(ee_address(regs_[r_eectl])) == QIV_EE_CONTROL_WRITE_ALL;
    Nanos t = op == QIV_EE_OP_CODE_READ                                ? eeprom_read_time
              : op == QIV_EE_OP_CODE_CONTROL && !writes_all ? eeprom_control_time
                                                            : eeprom_write_time;
    ee_event_ = pc_.clock().schedule_in(t, [this] { eeprom_done(); });
}

void QivController::eeprom_done() {
    ee_event_ = 0;
    uint32_t c = regs_[r_eectl];
    unsigned op = ee_op(c), addr = ee_address(c);
    uint16_t data = uint16_t(c >> QIV_EE_DATA_SHIFT);
    // A write needs an earlier enable instruction, an EEPROM fitted, and no eeprom_write_fails
    // setting; a refused write still completes and is only traced.
    bool can_write = ee_write_enabled_ && cfg_.eeprom && !cfg_.faults.eeprom_write_fails;
    switch (op) {
        case QIV_EE_OP_CODE_READ: {
            // With no EEPROM fitted, every word reads as all ones.
            uint16_t w = cfg_.eeprom ? eeprom_[addr] : 0xFFFF;
            regs_[r_eectl] = (c & 0xFFFF) | (uint32_t(w) << QIV_EE_DATA_SHIFT);
            trace("eeprom read word %u -> 0x%04x", addr, w);
            break;
        }
        case QIV_EE_OP_CODE_WRITE:
            // The state file is saved only when a word actually changes.
            if (can_write && eeprom_[addr] != data) {
                eeprom_[addr] = data;
                save_eeprom();
            }
            trace("eeprom write word %u <- 0x%04x%s", addr, data, can_write ? "" : " (not taken)");
            break;
        case QIV_EE_OP_CODE_ERASE:
            if (can_write && eeprom_[addr] != 0xFFFF) {
                eeprom_[addr] = 0xFFFF;
                save_eeprom();
            }
            trace("eeprom erase word %u%s", addr, can_write ? "" : " (not taken)");
            break;
        case QIV_EE_OP_CODE_CONTROL:
            switch (ee_control(addr)) {
                case QIV_EE_CONTROL_ENABLE: ee_write_enabled_ = true; trace("eeprom write enable"); break;
                case QIV_EE_CONTROL_DISABLE: ee_write_enabled_ = false; trace("eeprom write disable"); break;
                case QIV_EE_CONTROL_ERASE_ALL:
                    if (can_write) {
                        eeprom_.fill(0xFFFF);
                        save_eeprom();
                    }
                    trace("eeprom erase all%s", can_write ? "" : " (not taken)");
                    break;
                case QIV_EE_CONTROL_WRITE_ALL:
                    if (can_write) {
                        eeprom_.fill(data);
                        save_eeprom();
                    }
                    trace("eeprom write all <- 0x%04x%s", data, can_write ? "" : " (not taken)");
                    break;
            }
            break;
    }
    regs_[r_eectl] &= ~uint32_t(QIV_EE_BUSY);
    ee_busy_ = false;
}

void QivController::save_eeprom() {
    std::vector<uint32_t> v(eeprom_.begin(), eeprom_.end());
    write_state_values(eeprom_file(), "EEPROM of the Qiv controller at " + place_ + ", 64 words", v, 8, 4);
}

// ---------------------------------------------------------------- transmit

void QivController::tx_kick() {
    // Transmit needs an idle engine, no fetch already scheduled, reset clear, bus mastering on,
    // and both enable and poll demand set.
    if (tx_active_ || tx_fetch_event_ || in_reset() || !bus_master()) return;
    constexpr uint32_t go = QIV_TXCTL_ENABLE | QIV_TXCTL_POLL;
    if ((regs_[r_txctl] & go) != go) return;
    tx_fetch_event_ = pc_.clock().schedule_in(tx_fetch_time, [this] {
        tx_fetch_event_ = 0;
        tx_fetch();
    });
}

void QivController::tx_fetch() {
    // One engine: a fetch the driver's poll demand started while a completion's interrupt ran
    // (the PC takes it at once) finds it busy with the next descriptor already.
    if (tx_active_) return;
    // The poll demand is consumed here even when the fetch goes no further.
    regs_[r_txctl] &= ~uint32_t(QIV_TXCTL_POLL);
    if (in_reset() || !bus_master() || !(regs_[r_txctl] & QIV_TXCTL_ENABLE)) return;
    uint8_t d[QIV_DESC_SIZE];
    // The engine stops on a bus error; only a new kick starts it again.
    if (!pc_.dma_read(tx_ptr_, d, QIV_DESC_SIZE)) {
        trace("transmit descriptor at 0x%08x is outside memory", tx_ptr_);
        raise(int_bus_error);
        return;
    }
    uint32_t dw1 = le32(d + dw_flags);
    // An unowned descriptor means the ring is drained; TX idle is raised only once after one or
    // more completions since the last idle.
    if (!(dw1 & own)) {
        if (tx_sent_since_idle_) {
            tx_sent_since_idle_ = false;
            raise(int_tx_idle);
        }
        return;
    }
    tx_active_ = true;
    tx_cur_ = tx_ptr_;
    tx_cur_end_ = (le32(d + dw_size) & ring_end) != 0;
    tx_cmd_ = uint16_t(dw1 >> 16);
    // With tx_never_completes set, the engine stays active, so tx_kick refuses until a soft reset.
    if (cfg_.faults.tx_never_completes) {
        trace("transmit descriptor 0x%08x taken; it never completes", tx_cur_);
        return;
    }
    tx_len_ = le32(d + dw_status) & desc_length_mask;
    tx_status_ = 0;
    // Status 1 marks a zero or oversized length, status 2 an unreadable buffer; a failed
    // descriptor completes after just tx_fetch_time.
    if (tx_len_ == 0 || tx_len_ > max_tx_frame) tx_status_ = 0x1;
    else if (!pc_.dma_read(le32(d + dw_buffer), txbuf_.data(), tx_len_)) tx_status_ = 0x2;
    Nanos t = tx_status_ ? tx_fetch_time : wire_time(tx_len_, mac_speed());
    // Outside MAC loopback on a live link, the frame's time on the wire follows the PHY's speed
    // instead of the MAC's.
    if (!tx_status_ && !(regs_[r_stactl] & QIV_STACTL_LOOP) && port_.phy() && port_.phy()->link_up())
        t = wire_time(tx_len_, port_.phy()->speed());
    tx_event_ = pc_.clock().schedule_in(t, [this] { tx_complete(); });
}

void QivController::tx_complete() {
    tx_event_ = 0;
    if (tx_status_ == 0) {
        uint32_t len = tx_len_;
        if (len < 60) {
            // Short frames are sent padded with zeros to 60 bytes.
            std::memset(txbuf_.data() + len, 0, 60 - len);  // padded to the minimum frame
            len = 60;
        }
        send_frame(len);
    } else {
        trace("transmit descriptor 0x%08x failed (status %u)", tx_cur_, tx_status_);
    }
    // Completion status replaces the low four bits of the command word; OWN goes last.
    uint8_t w[4];
    // Only the flags dword is written back: the kept command bits (OWN excluded, which gives the
    // descriptor back) with the status in the low four.
    put_le32(w, (uint32_t((tx_cmd_ & tx_cmd_kept) | tx_status_) << 16));
    if (!pc_.dma_write(tx_cur_ + dw_flags, w, 4)) raise(int_bus_error);
    tx_active_ = false;
    tx_sent_since_idle_ = true;
    // After the ring-end descriptor the engine wraps to the aligned ring base; otherwise it steps
    // one descriptor on.
    tx_ptr_ = tx_cur_end_ ? (regs_[r_txdesc] & ~desc_align_mask) : tx_cur_ + QIV_DESC_SIZE;
    raise(tx_status_ ? (int_tx_done | int_tx_error) : int_tx_done);
    // Keeps going while descriptors stay owned, with no new poll demand needed.
    tx_fetch();
}

unsigned QivController::mac_speed() const {
    switch (regs_[r_stactl] & QIV_STACTL_SPEED_MASK) {
        case QIV_STACTL_SPEED_1000: return 1000;
        case QIV_STACTL_SPEED_100: return 100;
        // Any other value of the speed field counts as 10 Mb/s.
        default: return 10;
    }
}

// Only the width of the data path matters: the gigabit interface cannot talk to a 10/100 link and
// the other way round; between 10 and 100 Mb/s the PHY supplies the clocks.
bool QivController::speed_compatible(unsigned phy_speed) const {
    // Example: MAC 1000 with PHY 100 is refused; MAC 10 with PHY 100 works.
    return (mac_speed() == 1000) == (phy_speed == 1000);
}

void QivController::send_frame(uint32_t len) {
    ++frames_sent_;
    const QivFaults& f = cfg_.faults;
    // Counts every frame that reaches here: lose_every 3 loses frames 3, 6, 9 and so on.
    if (f.lose_every && frames_sent_ % f.lose_every == 0) {
        trace("frame %llu (%u bytes) lost on the way", (unsigned long long)frames_sent_, len);
        return;
    }
    if (f.corrupt_every && frames_sent_ % f.corrupt_every == 0 && len > 14) {
        // The changed byte is chosen by the PC's random generator from past the 14-byte header and
        // XORed with 0x5A.
        uint32_t at = 14 + uint32_t(pc_.rng()() % (len - 14));
        txbuf_[at] ^= 0x5A;
        trace("frame %llu (%u bytes) corrupted at byte %u", (unsigned long long)frames_sent_, len, at);
    }
    // MAC loopback goes ahead of every PHY check, so it works with no PHY and no link.
    if (regs_[r_stactl] & QIV_STACTL_LOOP) {
        receive(txbuf_.data(), len, "MAC loopback");
        return;
    }
    QivPhy* phy = port_.phy();
    const char* why = nullptr;
    if (!phy) why = "no PHY";
    else if (!phy->carries_frames()) why = "the PHY is isolated, powered down or in reset";
    else if (!phy->link_up()) why = "no link";
    else if (!speed_compatible(phy->speed())) why = "MAC speed does not match the link";
    // A lost frame still completed its descriptor as sent; software only sees it in the trace.
    if (why) {
        trace("frame transmitted (%u bytes), lost: %s", len, why);
        return;
    }
    if (phy->loopback()) {
        receive(txbuf_.data(), len, "PHY loopback");
        return;
    }
    // The port returns a note on where the frame went, which only the trace shows.
    if (const char* note = port_.send(txbuf_.data(), len, pc_.clock().now(), phy->speed()))
        trace("frame transmitted (%u bytes)%s", len, note);
}

// ---------------------------------------------------------------- receive

void QivController::port_receive(const uint8_t* frame, uint32_t len, const char* path) {
    QivPhy* phy = port_.phy();
    // On standby power the wake logic takes what the PHY receives at whatever speed the link came
    // up at: the machine may have been switched off before the link (re)negotiated.
    bool speed_ok = standby_ || (phy && speed_compatible(phy->speed()));
    if (!phy || !phy->carries_frames() || phy->loopback() || !phy->link_up() || !speed_ok) {
        trace("frame from the %s (%u bytes) not received: the port is not up", path, len);
        return;
    }
    receive(frame, len, path);
}

bool QivController::accepts(const uint8_t* dst) const {
    uint32_t hi = regs_[r_rxmacctl] >> 16, lo = regs_[r_staddr];
    // The station address is rebuilt from RXMACCTL's high half and STADDR, as power_on_load laid
    // it out.
    uint8_t own_addr[6] = {uint8_t(hi), uint8_t(hi >> 8), uint8_t(lo), uint8_t(lo >> 8), uint8_t(lo >> 16), uint8_t(lo >> 24)};
    if (std::memcmp(dst, own_addr, 6) == 0) return true;
    static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (std::memcmp(dst, broadcast, 6) == 0) return true;
    // Any other group address passes only if its bit in the 64-bit hash table is set: indexes
    // below 32 look in HASH0, the rest in HASH1 at bit n & 31.
    if (dst[0] & 1) {
        unsigned n = qiv_hash_index(dst);
        uint32_t half = n < 32 ? regs_[r_hash0] : regs_[r_hash1];
        return (half >> (n & 31)) & 1;
    }
    return false;
}

void QivController::receive(const uint8_t* frame, uint32_t len, const char* path) {
    // Wake matching comes first, even with receive off or the machine on standby power.
    wake_check(frame, len);
    if (standby_) {
        trace("frame received by %s (%u bytes) on standby power: only the wake logic looks at it", path, len);
        return;
    }
    if (in_reset() || !(regs_[r_rxctl] & QIV_RXCTL_ENABLE) || !bus_master()) {
        trace("frame received by %s (%u bytes), dropped: receive is off", path, len);
        return;
    }
    // A frame shorter than a destination address is dropped before filtering.
    if (len < 6 || !accepts(frame)) {
        trace("frame received by %s (%u bytes), filtered out", path, len);
        return;
    }
    uint8_t d[QIV_DESC_SIZE];
    if (!pc_.dma_read(rx_ptr_, d, QIV_DESC_SIZE)) {
        trace("receive descriptor at 0x%08x is outside memory", rx_ptr_);
        raise(int_bus_error);
        return;
    }
    uint32_t dw1 = le32(d + dw_flags), dw3 = le32(d + dw_size);
    if (!(dw1 & own)) {
        trace("frame received by %s (%u bytes), dropped: no receive descriptor", path, len);
        raise(int_rx_no_buffer);
        return;
    }
    // The copy is limited to the descriptor's buffer size; a cut frame is marked not good and
    // raises a receive error too.
    uint32_t n = std::min(len, dw3 & desc_length_mask);
    bool good = n == len;
    if (!pc_.dma_write(le32(d + dw_buffer), frame, n)) {
        raise(int_bus_error);
        return;
    }
    uint8_t w[8];
    // The status dword takes the length and good bit; dword 1 keeps its high half without OWN,
    // which gives the descriptor back. Both go out in one 8-byte write at the status dword.
    put_le32(w, n | (good ? rx_good : 0));
    put_le32(w + dw_flags, dw1 & rxd_kept);
    pc_.dma_write(rx_ptr_ + dw_status, w, 8);
    trace("frame received by %s (%u bytes) into descriptor 0x%08x%s", path, len, rx_ptr_, good ? "" : " (truncated)");
    // Wraps to the aligned ring base after a ring-end descriptor, like transmit.
    rx_ptr_ = (dw3 & ring_end) ? (regs_[r_rxdesc] & ~desc_align_mask) : rx_ptr_ + QIV_DESC_SIZE;
    raise(good ? int_rx_done : (int_rx_done | int_rx_error));
}

// ---------------------------------------------------------------- link and wake

void QivController::link_changed(bool up) {
    // Each change raises the link interrupt; it wakes only when link wake is armed in both PMCTL
    // and STACTL.
    raise(int_link);
    if ((regs_[r_pmctl] & QIV_PMCTL_WAKE_LINK) && (regs_[r_stactl] & QIV_STACTL_WAKE)) wake(pm_status_link, 0, up ? "link up" : "link down");
}

bool QivController::wake_pending_status() const { return (regs_[r_pmctl] & pm_status_all) != 0; }

std::string QivController::armed_events() const {
    uint32_t pm = regs_[r_pmctl], wuf = regs_[r_wufctl];
    std::string out, frames;
    auto add = [&out](const std::string& what) { out += (out.empty() ? "" : ", ") + what; };
    // Gives a list such as "wake-up frames 0, 2, a magic packet"; an empty string means nothing is
    // armed.
    for (unsigned f = 0; f < QIV_WUF_FRAMES; ++f)
        // A cleared slot (no mask, CRC 0) can never match: the CRC of no bytes is 0xFFFFFFFF.
        if ((pm & wake_frame_bit(f)) && (wuf & (1u << f)) &&
            ((wuf_mask_[f][0] | wuf_mask_[f][1] | wuf_mask_[f][2] | wuf_mask_[f][3]) || wuf_crc_[f] == 0xFFFFFFFFu))
            frames += (frames.empty() ? "" : ", ") + std::to_string(f);
    // The singular form is chosen by the list's length, so it holds for one single-digit frame
    // number.
    if (!frames.empty()) add((frames.size() == 1 ? "wake-up frame " : "wake-up frames ") + frames);
    if ((pm & QIV_PMCTL_WAKE_MAGIC) && (wuf & QIV_WUF_MAGIC)) add("a magic packet");
    if ((pm & QIV_PMCTL_WAKE_LINK) && (regs_[r_stactl] & QIV_STACTL_WAKE)) add("a link change");
    return out;
}

void QivController::enter_standby() {
    standby_ = true;
    trace("on standby power: the machine is off");
    // Drops the interrupt line, which update_irq keeps low on standby.
    update_irq();
}

void QivController::wake(uint32_t pmctl_status, uint32_t wufctl_status, const char* what, const uint8_t* frame,
                         uint32_t len) {
    // Status bits stick in PMCTL and WUFCTL until cleared; PME status is set whether or not PME is
    // enabled, and the enable changes only the trace.
    regs_[r_pmctl] |= pmctl_status;
    regs_[r_wufctl] |= wufctl_status;
    config().set32(QIV_CFG_PM, config().read32(QIV_CFG_PM) | PCI_PM_PME_STATUS);
    bool pme = config().read32(QIV_CFG_PM) & PCI_PM_PME_ENABLE;
    trace("wake event: %s%s", what, pme ? " (PME asserted)" : "");
    update_irq();
    if (wake_listener_) {
        // The listener gets a copy of the frame, or no bytes for a link change.
        QivWakeEvent event{what, frame ? std::vector<uint8_t>(frame, frame + len) : std::vector<uint8_t>{}, pc_.now()};
        wake_listener_(event);
    }
}

void QivController::wake_check(const uint8_t* frame, uint32_t len) {
    uint32_t pm = regs_[r_pmctl], wuf = regs_[r_wufctl];
    if ((pm & QIV_PMCTL_WAKE_MAGIC) && (wuf & QIV_WUF_MAGIC)) {
        // Six bytes of ones, then the station address sixteen times, anywhere in the frame.
        uint32_t hi = regs_[r_rxmacctl] >> 16, lo = regs_[r_staddr];
        uint8_t a[6] = {uint8_t(hi), uint8_t(hi >> 8), uint8_t(lo), uint8_t(lo >> 8), uint8_t(lo >> 16), uint8_t(lo >> 24)};
        // A match needs 102 bytes (6 of ones and 16 times the 6 address bytes) from some offset;
        // every offset is tried, and one frame wakes at most once this way.
        for (uint32_t i = 0; i + 102 <= len; ++i) {
            bool match = true;
            for (uint32_t k = 0; k < 6 && match; ++k) match = frame[i + k] == 0xFF;
            for (uint32_t k = 0; k < 96 && match; ++k) match = frame[i + 6 + k] == a[k % 6];
            if (match) {
                wake(pm_status_magic, wuf_status_magic, "magic packet", frame, len);
                break;
            }
        }
    }
    for (unsigned f = 0; f < QIV_WUF_FRAMES; ++f) {
        if (!(pm & wake_frame_bit(f)) || !(wuf & (1u << f))) continue;
        uint32_t crc = 0xFFFFFFFF;
        bool fits = true;
        // Only bytes whose mask bit is set feed the CRC; a masked byte past the frame's end means
        // no match.
        for (unsigned i = 0; i < 128 && fits; ++i) {
            if (!((wuf_mask_[f][i / 32] >> (i % 32)) & 1)) continue;
            if (i >= len) fits = false;
            else crc = crc_update(crc, frame[i]);
        }
        if (fits && crc == wuf_crc_[f]) {
            char what[32];
            std::snprintf(what, sizeof what, "wake-up frame %u", f);
            // Every matching slot wakes on its own, setting its bit 16 + f in WUFCTL.
            wake(pm_status_frame, 0x10000u << f, what, frame, len);
        }
    }
}

}  // namespace qiv::sim
