#include "tools/qivsim/qiv_access.h"

#include <cctype>
#include <cstdio>

namespace qiv::qivsim {

uint32_t cfg_read(sim::Pc& pc, sim::PciAddress a, uint8_t reg) {
    pc.out32(0xCF8, 0x80000000u | (uint32_t(a.bus) << 16) | (uint32_t(a.device) << 11) | (uint32_t(a.function) << 8) | reg);
    return pc.in32(0xCFC);
}

void cfg_write(sim::Pc& pc, sim::PciAddress a, uint8_t reg, uint32_t value) {
    pc.out32(0xCF8, 0x80000000u | (uint32_t(a.bus) << 16) | (uint32_t(a.device) << 11) | (uint32_t(a.function) << 8) | reg);
    pc.out32(0xCFC, value);
}

std::vector<QivFound> find_controllers(sim::Pc& pc) {
    std::vector<QivFound> out;
    for (const auto& f : pc.pci_functions()) {
        sim::PciAddress a = f->address();
        uint32_t id = cfg_read(pc, a, 0x00);
        uint16_t vendor = uint16_t(id), device = uint16_t(id >> 16);
        bool qiv = (vendor == 0x1039 && (device == 0x0190 || device == 0x0191)) || (vendor == 0x1414 && device == 0x580A);
        if (!qiv) continue;
        QivFound q{a, device, 0};
        uint32_t bar0 = cfg_read(pc, a, 0x10), bar1 = cfg_read(pc, a, 0x14);
        if (bar0 & 1) q.io_base = uint16_t(bar0 & 0xFFFE);
        if (bar1 & 1) q.io_base = uint16_t(bar1 & 0xFFFE);
        out.push_back(q);
    }
    return out;
}

std::optional<sim::PciAddress> find_south_bridge(sim::Pc& pc) {
    for (const auto& f : pc.pci_functions()) {
        uint32_t id = cfg_read(pc, f->address(), 0x00);
        uint16_t device = uint16_t(id >> 16);
        if (uint16_t(id) == 0x1039 && (device == 0x0965 || device == 0x0966 || device == 0x0968)) return f->address();
    }
    return std::nullopt;
}

namespace {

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
