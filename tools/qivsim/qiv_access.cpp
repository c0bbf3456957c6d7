/*
 * Finds the Qiv controllers and the south bridge of a simulated PC by reading PCI configuration
 * space through the platform layer, as the drivers do, and turns a command's ADAPTER argument into
 * one controller. find_controllers and find_south_bridge go through the PC's PCI functions in
 * order and read each one's ID register with cfg_read. bench_and_adapter splits the command line
 * first. pick_controller then chooses among the controllers found and rejects one that has no I/O
 * window.
 */
#include "tools/qivsim/qiv_access.h"

#include <cctype>
#include <cstdio>

#include "platform/platform.h"
#include "engine/regs/regs.h"

namespace qiv::qivsim {

uint32_t cfg_read(sim::Pc& pc, sim::PciAddress a, uint8_t reg) {
    // A new Platform wraps the PC for each access, so nothing is kept here between calls.
    platform::Platform p(pc);
    return platform::pci_cfg_read32(p, a.bus, a.device, a.function, reg);
}

void cfg_write(sim::Pc& pc, sim::PciAddress a, uint8_t reg, uint32_t value) {
    platform::Platform p(pc);
    platform::pci_cfg_write32(p, a.bus, a.device, a.function, reg, value);
}

std::vector<QivFound> find_controllers(sim::Pc& pc) {
    std::vector<QivFound> out;
    for (const auto& f : pc.pci_functions()) {
        sim::PciAddress a = f->address();
        uint32_t id = cfg_read(pc, a, regs::cfg_id);
        // The ID register holds the vendor in the low 16 bits and the device in the high 16:
        // 0x12345678 gives vendor 0x5678 and device 0x1234.
        uint16_t vendor = uint16_t(id), device = uint16_t(id >> 16);
        if (!regs::is_qiv(vendor, device)) continue;
        uint32_t bar0 = cfg_read(pc, a, regs::cfg_bar0);
        uint32_t bar1 = cfg_read(pc, a, regs::cfg_bar1);
        // Both BARs go to io_base_from_bars, and its result is stored as is; 0 marks a controller
        // without an I/O window.
        out.push_back(QivFound{a, device, regs::io_base_from_bars(bar0, bar1)});
    }
    return out;
}

std::optional<sim::PciAddress> find_south_bridge(sim::Pc& pc) {
    for (const auto& f : pc.pci_functions()) {
        uint32_t id = cfg_read(pc, f->address(), regs::cfg_id);
        // Returns the first match in scan order.
        if (regs::is_south_bridge(uint16_t(id), uint16_t(id >> 16))) return f->address();
    }
    return std::nullopt;
}

namespace {

// Accepts an all-digit index, or exactly "b:d.f" in hex. The trailing %c makes sscanf return 4
// when anything follows, so "0:4.0" passes, "0:4.0x" fails, and "bench.json" fails both tests.
bool looks_like_adapter(const std::string& s) {
    if (s.empty()) return false;
    bool digits = true;
    for (char c : s) digits = digits && std::isdigit(uint8_t(c));
    unsigned b, d, f;
    char tail;
    return digits || std::sscanf(s.c_str(), "%x:%x.%x%c", &b, &d, &f, &tail) == 3;
}

}  // namespace

bool bench_and_adapter(const char* command, const std::vector<std::string>& args, bool want_adapter,
                       std::string& bench, std::string& adapter) {
    for (const std::string& a : args) {
        // An argument that looks like an adapter is taken as the adapter before it can be the
        // bench. Only the first of each is kept, and any later argument is rejected.
        if (want_adapter && adapter.empty() && looks_like_adapter(a)) adapter = a;
        else if (bench.empty() && !a.empty() && a[0] != '-') bench = a;
        else {
            std::fprintf(stderr, "qivsim %s: unexpected argument \"%s\"\n", command, a.c_str());
            return false;
        }
    }
    return true;
}

std::optional<QivFound> pick_controller(const char* command, sim::Pc& pc, const std::string& adapter) {
    std::vector<QivFound> all = find_controllers(pc);
    if (all.empty()) {
        std::fprintf(stderr, "qivsim %s: the bench has no Qiv controller\n", command);
        return std::nullopt;
    }
    std::optional<QivFound> q;
    unsigned b, d, f;
    if (adapter.empty()) {
        q = all.front();
    } else if (std::sscanf(adapter.c_str(), "%x:%x.%x", &b, &d, &f) == 3) {
        for (const QivFound& x : all)
            if (x.where.bus == b && x.where.device == d && x.where.function == f) q = x;
    } else {
        // Otherwise the adapter is an index in scan order: "1" picks the second controller found,
        // and an index past the end leaves q empty.
        unsigned long i = std::stoul(adapter);
        if (i < all.size()) q = all[i];
    }
    if (!q) {
        std::fprintf(stderr, "qivsim %s: no Qiv controller \"%s\" (the bench has %zu, numbered from 0)\n", command,
                     adapter.c_str(), all.size());
        return std::nullopt;
    }
    if (!q->io_base) {
        std::fprintf(stderr, "qivsim %s: the controller at %02x:%02x.%x has no I/O window\n", command, q->where.bus,
                     q->where.device, q->where.function);
        return std::nullopt;
    }
    return q;
}

}  // namespace qiv::qivsim
