/*
 * Reads the adapter and south-bridge tables of a bench description into a QivBench, checking each
 * value through BenchReader and reporting errors against the key that holds it. read_qiv_bench
 * takes each [[adapter]] table through the identity, address, PHY, medium and fault readers,
 * calling finish on every sub-table once it is read. It then reads an optional [south_bridge] and
 * runs check_adapters, which needs both. The line numbers of the medium and peer keys are kept in
 * AdapterLines so that errors found across adapters point at those keys. qiv_bench_claims lists,
 * for the caller, the PCI places and I/O ranges each configured device occupies.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "chip/qiv.h"
#include "sim/qiv/install.h"
#include "sim/qiv/phy.h"
#include "sim/wire/wire.h"

namespace qiv::sim {

namespace {

// A bench names the registers as the chip description does.
struct NamedRegister {
    const char* name;
    int offset;
};
// Expands the QIV_REGISTERS list into one {"NAME", offset} entry per register, with the name
// stringised.
#define QIV_BENCH_REGISTER(name, offset) {#name, offset},
const NamedRegister register_names[] = {QIV_REGISTERS(QIV_BENCH_REGISTER)};
#undef QIV_BENCH_REGISTER

// "0x40", "64" or a register name; -1 when it is none of them.
int parse_register(const std::string& s, bool names) {
    // A register name is tried only when names is true, and a name match wins over reading the
    // text as a number.
    if (names)
        for (const NamedRegister& r : register_names)
            if (s == r.name) return r.offset;
    try {
        size_t used = 0;
        // Base 0 takes decimal, a 0x prefix as hex and a leading 0 as octal, so "010" gives 8;
        // stoi throws on text with no digits or out of int range, which the catch turns into -1.
        int v = std::stoi(s, &used, 0);
        // Trailing characters reject the whole string, so "0x40z" gives -1 rather than 0x40.
        return used == s.size() ? v : -1;
    } catch (...) {
        return -1;
    }
}

// "0x001C/0xC912" (also without the 0x).
bool parse_phy_id(const std::string& s, uint16_t& id1, uint16_t& id2) {
    size_t slash = s.find('/');
    if (slash == std::string::npos) return false;
    try {
        size_t u1 = 0, u2 = 0;
        std::string a = s.substr(0, slash), b = s.substr(slash + 1);
        // Base 16 accepts "001C" as well as "0x001C"; "-1" wraps to the largest unsigned long and
        // is then rejected by the 0xFFFF limit below.
        unsigned long v1 = std::stoul(a, &u1, 16), v2 = std::stoul(b, &u2, 16);
        if (u1 != a.size() || u2 != b.size() || v1 > 0xFFFF || v2 > 0xFFFF) return false;
        id1 = uint16_t(v1);
        id2 = uint16_t(v2);
        return true;
    } catch (...) {
        return false;
    }
}

std::string known_phys() {
    std::string list;
    char buf[24];
    for (const PhyIdentity& i : phy_identities()) {
        // The separator is added only after the first entry; one entry such as ", 0x001C/0xC912"
        // is 15 characters, which fits the 24-byte buffer.
        std::snprintf(buf, sizeof buf, "%s0x%04X/0x%04X", list.empty() ? "" : ", ", i.id1, i.id2);
        list += buf;
    }
    return list;
}

void read_phy(BenchReader& t, QivPhyConfig& p) {
    p.line = t.line();
    std::string id = t.string("id", "0x001C/0xC912");
    // Both checks only record errors, so the address and silent keys are still read and checked
    // after a bad identity.
    if (!parse_phy_id(id, p.id1, p.id2)) {
        t.error("id", "\"" + id + "\" is not a PHY identity such as \"0x001C/0xC912\"");
    } else if (!find_phy_identity(p.id1, p.id2)) {
        t.error("id", "no model of PHY " + id + "; known: " + known_phys());
    }
    p.address = uint8_t(t.integer("address", 1, 0, 31));
    p.silent = t.boolean("silent", false);
}

void read_partner(BenchReader& t, QivPartnerConfig& p) {
    p.autoneg = t.boolean("autoneg", true);
    p.echo = t.boolean("echo", false);
    // Without the key, the abilities already in p are kept, and the forced-mode check below still
    // applies to them.
    if (t.has("abilities")) {
        static const char* const names[] = {"10half", "10full", "100half", "100full", "1000half", "1000full"};
        p.abilities = 0;
        for (const std::string& a : t.strings("abilities")) {
            int bit = -1;
            // The list index is the bit number: "100full" sets bit 3, 0x08.
            for (int i = 0; i < 6; ++i)
                if (a == names[i]) bit = i;
            if (bit < 0) {
                t.error("abilities", "\"" + a + "\" is not one of 10half, 10full, 100half, 100full, 1000half, 1000full");
                // The first unknown name ends reading the partner, skipping the empty-set and
                // forced-mode checks.
                return;
            }
            p.abilities = uint8_t(p.abilities | (1u << bit));
        }
        if (!p.abilities) t.error("abilities", "a partner needs at least one ability");
    }
    // x & (x - 1) is nonzero only when more than one bit is set: 0x0A & 0x09 = 0x08 fails, 0x08 &
    // 0x07 = 0 passes.
    if (!p.autoneg && (p.abilities & (p.abilities - 1)))
        t.error("abilities", "a partner without auto-negotiation is forced to exactly one mode");
}

void read_stuck(BenchReader& t, QivStuckBit& b) {
    b.line = t.line();
    int space = t.choice("space", 0, {"mac", "pci", "phy"});
    b.space = QivStuckBit::Space(space);
    std::string reg = t.string("register", "");
    // Register names resolve only in the controller's space; PCI and PHY registers must be
    // numbers.
    int r = parse_register(reg, b.space == QivStuckBit::Space::mac);
    int bit = int(t.integer("bit", 0, 0, 31));
    b.value = t.integer("value", 0, 0, 1) != 0;
    b.phy = uint8_t(t.integer("phy", 1, 0, 31));
    switch (b.space) {
        case QivStuckBit::Space::mac:
            // Controller registers are 32-bit words at offsets that are multiples of 4, from 0x00
            // to 0x7C.
            if (r < 0 || r > 0x7C || (r & 3)) t.error("register", "\"" + reg + "\" is not a controller register (a name such as \"STACTL\", or an offset 0x00..0x7C)");
            b.reg = uint8_t(r);
            b.bit = uint8_t(bit);
            break;
        case QivStuckBit::Space::pci:
            // A 16-bit word of configuration space, as the register tests see it.
            if (r < 0 || r > 0xFE || (r & 1)) t.error("register", "\"" + reg + "\" is not an even configuration offset");
            if (bit > 15) t.error("bit", "configuration words have bits 0..15");
            // The fault is kept on the 32-bit dword holding the word, with the upper word's bits
            // moved up by 16: offset 0x06 bit 4 becomes reg 0x04, bit 20.
            b.reg = uint8_t(r & 0xFC);
            b.bit = uint8_t(bit + 8 * (r & 2));
            break;
        case QivStuckBit::Space::phy:
            if (r < 0 || r > 31) t.error("register", "\"" + reg + "\" is not a PHY register 0..31");
            if (bit > 15) t.error("bit", "PHY registers have bits 0..15");
            b.reg = uint8_t(r);
            b.bit = uint8_t(bit);
            break;
    }
}

void read_faults(BenchReader& t, QivFaults& f) {
    f.lose_every = uint32_t(t.integer("lose_every", 0, 0, 1000000000));
    f.corrupt_every = uint32_t(t.integer("corrupt_every", 0, 0, 1000000000));
    f.tx_never_completes = t.boolean("tx_never_completes", false);
    f.eeprom_write_fails = t.boolean("eeprom_write_fails", false);
    f.eeprom_busy = t.boolean("eeprom_busy", false);
    f.reg2c_all_ones = t.boolean("reg2c_all_ones", false);
    // Each stuck-bit table is finished before its entry is stored.
    for (BenchReader& s : t.tables("stuck")) {
        QivStuckBit b;
        read_stuck(s, b);
        s.finish();
        f.stuck.push_back(b);
    }
}

// Line numbers of the medium and peer keys; zero means the key gave no line, and the adapter
// table's line is used instead.
struct AdapterLines {
    uint32_t medium = 0, peer = 0;
};

// Model, PCI place and the resources the BIOS gave it.
void read_identity_and_resources(BenchReader& t, QivAdapterConfig& a) {
    // The index picks the entry at the same place in the vendor and device tables; the default 1
    // is QivB.
    int model = t.choice("model", 1, {"QivA", "QivB", "1414:580A"});
    static const uint16_t vendors[] = {QIV_VENDOR, QIV_VENDOR, QIV_ALT_VENDOR};
    static const uint16_t devices[] = {QIV_DEVICE_A, QIV_DEVICE_B, QIV_ALT_DEVICE};
    a.vendor = vendors[model];
    a.device = devices[model];
    a.where.bus = uint8_t(t.integer("bus", 0, 0, 255));
    a.where.device = uint8_t(t.integer("device", 4, 0, 31));
    a.where.function = uint8_t(t.integer("function", 0, 0, 7));
    a.revision = uint8_t(t.integer("revision", 0, 0, 255));
    a.io_bars = QivIoBars(t.choice("io_bars", 0, {"0x14", "0x10", "both"}));
    a.io_base = uint16_t(t.integer("io_base", 0xE800, 0x80, 0xFF80));
    if (a.io_base & 0x7F) t.error("io_base", "must be a multiple of 0x80");
    // The second window defaults to the 0x80 bytes just after the first, or just before when the
    // first starts at 0xFF00 or above: 0xE800 gives 0xE880, 0xFF80 gives 0xFF00.
    a.io_base_10 = uint16_t(t.integer("io_base_10", a.io_base >= 0xFF00 ? a.io_base - 0x80 : a.io_base + 0x80,
                                      0x80, 0xFF80));
    if (a.io_base_10 & 0x7F) t.error("io_base_10", "must be a multiple of 0x80");
    // The key's presence is checked, not its value, so giving even the default without io_bars =
    // "both" is an error.
    if (t.has("io_base_10") && a.io_bars != QivIoBars::both) t.error("io_base_10", "only with io_bars = \"both\"");
    a.mem_base = uint32_t(t.integer("mem_base", 0xF4000000, 0x80, 0xFFFFFF80));
    if (a.mem_base & 0x7F) t.error("mem_base", "must be a multiple of 0x80");
    a.irq = uint8_t(t.integer("irq", 11, 0, 15));
    a.slot = uint8_t(t.integer("slot", 0, 0, 255));
    a.subsystem_vendor = uint16_t(t.integer("subsystem_vendor", QIV_VENDOR, 0, 0xFFFF));
    // Defaults to the device ID, which is why the model is read first.
    a.subsystem = uint16_t(t.integer("subsystem", a.device, 0, 0xFFFF));
    a.bus_master = t.boolean("bus_master", true);
    // The struct's own value serves as the default, limited to 100..1000000.
    a.mii_frame_ns = uint32_t(t.integer("mii_frame_ns", a.mii_frame_ns, 100, 1000000));
}

// Where the station address comes from, and the EEPROM. `index` is the adapter's place in the
// bench: adapters without an address of their own count up from 00:11:22:33:44:55.
void read_address_and_eeprom(BenchReader& t, QivAdapterConfig& a, size_t index) {
    a.address_source = QivAddressSource(t.choice("address_source", 0, {"eeprom", "apc"}));
    // Each adapter's last address byte follows its place: the first gets 0x55, the second 0x56; a
    // station_address key replaces the whole address.
    a.mac[5] = uint8_t(0x55 + index);
    if (auto m = t.mac("station_address")) a.mac = *m;
    a.rgmii = t.boolean("rgmii", false);
    a.eeprom = t.boolean("eeprom", true);
    for (int64_t w : t.integers("eeprom_words", 0, 0xFFFF)) a.eeprom_words.push_back(uint16_t(w));
    // Checked after all words are stored, so the error reports the list as a whole.
    if (a.eeprom_words.size() > QIV_EEPROM_WORDS) t.error("eeprom_words", "the EEPROM holds 64 words");
}

// The [[adapter.phy]] tables, or the PHY the model comes with.
void read_phys(BenchReader& t, QivAdapterConfig& a) {
    // A duplicate MII address is reported on the later of the two tables.
    for (BenchReader& p : t.tables("phy")) {
        QivPhyConfig pc;
        read_phy(p, pc);
        p.finish();
        for (const QivPhyConfig& other : a.phys)
            if (other.address == pc.address) p.error("address", "two PHYs at MII address " + std::to_string(pc.address));
        a.phys.push_back(pc);
    }
    // With no phy tables one PHY is added, with its fields left as the config's defaults except
    // that device A gets the identity 0x0143/0xBC70.
    if (!t.has("phy")) {
        QivPhyConfig pc;
        if (a.device == QIV_DEVICE_A) {
            pc.id1 = 0x0143;
            pc.id2 = 0xBC70;
        }
        a.phys.push_back(pc);
    }
}

// What is plugged into the port, with the partner or the peer it names.
void read_medium(BenchReader& t, QivAdapterConfig& a, AdapterLines& l) {
    l.medium = t.key_line("medium");
    // The default index 1 is loopback.
    a.medium = QivMedium(t.choice("medium", 1, {"unplugged", "loopback", "partner", "adapter", "cable", "wire"}));
    if (auto p = t.table("partner")) {
        read_partner(*p, a.partner);
        p->finish();
        if (a.medium != QivMedium::partner) t.error("partner", "only with medium = \"partner\"");
    }
    // A partner sits at the end of a cable too: 30 m of good cable unless the bench says more.
    if (a.medium == QivMedium::partner) a.cable.far_end = CableFarEnd::link;
    if (auto c = t.table("cable")) {
        read_cable_config(*c, a.cable, a.medium == QivMedium::partner);
        c->finish();
        if (a.medium != QivMedium::cable && a.medium != QivMedium::partner)
            t.error("cable", "only with medium = \"cable\" or \"partner\"");
    }
    l.peer = t.key_line("peer");
    a.peer = int(t.integer("peer", -1, 0, 255));
    if (a.peer >= 0 && a.medium != QivMedium::adapter) t.error("peer", "only with medium = \"adapter\"");
    // Checked before the string is read, because reading supplies the default "qiv" whether or not
    // the key is there.
    if (t.has("wire") && a.medium != QivMedium::wire) t.error("wire", "only with medium = \"wire\"");
    a.wire = t.string("wire", "qiv");
    if (a.medium == QivMedium::wire && !valid_wire_name(a.wire))
        t.error("wire", "\"" + a.wire + "\" is not a wire name (letters, digits, '-', '_' and '.', at most 64, not starting with '.')");
}

void read_south_bridge(BenchReader& t, QivSouthBridgeConfig& s) {
    s.line = t.line();
    s.device = uint16_t(t.integer("device_id", 0x0968, 0, 0xFFFF));
    // Only these three south-bridge device IDs are accepted.
    if (s.device != 0x0965 && s.device != 0x0966 && s.device != 0x0968)
        t.error("device_id", "must be 0x0965, 0x0966 or 0x0968");
    s.where.bus = uint8_t(t.integer("bus", 0, 0, 255));
    s.where.device = uint8_t(t.integer("device", 2, 0, 31));
    s.where.function = uint8_t(t.integer("function", 0, 0, 7));
    s.pm_base = uint16_t(t.integer("pm_base", 0x0800, 0x100, 0xFF80));
    if (s.pm_base & 0x7F) t.error("pm_base", "must be a multiple of 0x80");
    s.apc_closed = t.boolean("apc_closed", false);
    // From one second up to a week, in seconds.
    s.s5_wait_s = uint32_t(t.integer("s5_wait_s", 600, 1, 7 * 24 * 3600));
}

// Rules between adapters: cables join two adapters that name each other, one bank holds one
// address.
void check_adapters(BenchReader& root, QivBench& qiv, const std::vector<AdapterLines>& lines) {
    auto& ads = qiv.adapters;
    int apc_users = 0;
    // Stops at the first adapter that adds an error, as peer resolution below relies on earlier
    // checks having passed.
    for (size_t i = 0; i < ads.size() && root.ok(); ++i) {
        QivAdapterConfig& a = ads[i];
        if (a.address_source == QivAddressSource::apc) {
            if (!qiv.south_bridge) root.error(a.line, "address_source = \"apc\" needs a [south_bridge]");
            // The counter rises with each adapter using the APC bank, so the second and every
            // later one is reported.
            if (++apc_users > 1) root.error(a.line, "only one adapter can take its address from the APC bank");
        }
        if (a.medium != QivMedium::adapter) continue;
        // An adapter without peer takes the adapter that names it; if several do, the last one
        // found wins. With adapter 0 naming peer 1 and adapter 1 naming none, adapter 1 gets peer
        // 0.
        if (a.peer < 0) {
            // The other end may name this one.
            for (size_t j = 0; j < ads.size(); ++j)
                if (j != i && ads[j].medium == QivMedium::adapter && ads[j].peer == int(i)) a.peer = int(j);
            if (a.peer < 0) root.error(lines[i].medium ? lines[i].medium : a.line, "medium = \"adapter\" needs peer = the index of the other adapter");
            continue;
        }
        uint32_t line = lines[i].peer ? lines[i].peer : a.line;
        // A peer beyond the last adapter or equal to the adapter's own index is not another
        // adapter.
        if (size_t(a.peer) >= ads.size() || size_t(a.peer) == i) {
            root.error(line, "peer = " + std::to_string(a.peer) + " is not another adapter of this bench (0 to " +
                                 std::to_string(ads.size() - 1) + ")");
        } else if (ads[a.peer].medium != QivMedium::adapter ||
                   (ads[a.peer].peer >= 0 && ads[a.peer].peer != int(i))) {
            // The named adapter must itself use medium = "adapter", and if it names a peer that
            // peer must be this adapter.
            root.error(line, "adapter " + std::to_string(a.peer) + " is not cabled back to adapter " + std::to_string(i));
        }
    }
}

}  // namespace

void read_qiv_bench(BenchReader& root, Bench& bench, QivBench& qiv) {
    std::vector<AdapterLines> lines;
    for (BenchReader& t : root.tables("adapter")) {
        QivAdapterConfig a;
        AdapterLines l;
        a.line = t.line();
        read_identity_and_resources(t, a);
        // The adapter's index is the number of adapters read before it.
        read_address_and_eeprom(t, a, qiv.adapters.size());
        read_phys(t, a);
        read_medium(t, a, l);
        if (auto f = t.table("faults")) {
            read_faults(*f, a.faults);
            f->finish();
        }
        t.finish();
        qiv.adapters.push_back(a);
        lines.push_back(l);
        // Only adapters with a nonzero slot get a routing entry; device << 3 puts the device in a
        // device/function byte with function 0, so device 4 gives 0x20.
        if (a.slot) bench.routing.push_back(RoutingEntry{a.where.bus, uint8_t(a.where.device << 3), a.slot, a.irq});
    }
    // Read after every adapter, but before check_adapters, which checks that APC-addressed
    // adapters have a south bridge.
    if (auto t = root.table("south_bridge")) {
        QivSouthBridgeConfig s;
        read_south_bridge(*t, s);
        t->finish();
        qiv.south_bridge = s;
    }
    check_adapters(root, qiv, lines);
}

void qiv_bench_claims(const QivBench& qiv, std::vector<std::pair<PciAddress, uint32_t>>& places,
                      std::vector<BenchIoClaim>& io) {
    for (const QivAdapterConfig& a : qiv.adapters) {
        places.emplace_back(a.where, a.line);
        // Each register window is 0x80 bytes long, matching the alignment enforced on io_base.
        io.push_back(BenchIoClaim{a.io_base, 0x80, a.line, "the adapter's registers"});
        if (a.io_bars == QivIoBars::both)
            io.push_back(BenchIoClaim{a.io_base_10, 0x80, a.line, "the adapter's second register window"});
    }
    if (qiv.south_bridge) {
        places.emplace_back(qiv.south_bridge->where, qiv.south_bridge->line);
        // The APC bank sits at the fixed ports 0x78 and 0x79, whatever the south bridge's place.
        io.push_back(BenchIoClaim{0x78, 2, qiv.south_bridge->line, "the APC bank"});
        io.push_back(BenchIoClaim{qiv.south_bridge->pm_base, 0x80, qiv.south_bridge->line, "the power management block"});
    }
}

}  // namespace qiv::sim
