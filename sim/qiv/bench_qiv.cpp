#include <cstdio>

#include "sim/qiv/install.h"

namespace qiv::sim {

void read_qiv_bench(BenchReader& root, Bench& bench) {
    for (BenchReader& t : root.tables("adapter")) {
        QivAdapterConfig a;
        a.line = t.line();
        int model = t.choice("model", 1, {"QivA", "QivB", "1414:580A"});
        static const uint16_t vendors[] = {0x1039, 0x1039, 0x1414};
        static const uint16_t devices[] = {0x0190, 0x0191, 0x580A};
        a.vendor = vendors[model];
        a.device = devices[model];
        a.where.bus = uint8_t(t.integer("bus", 0, 0, 255));
        a.where.device = uint8_t(t.integer("device", 4, 0, 31));
        a.where.function = uint8_t(t.integer("function", 0, 0, 7));
        a.revision = uint8_t(t.integer("revision", 0, 0, 255));
        a.io_base = uint16_t(t.integer("io_base", 0xE800, 0x80, 0xFF80));
        if (a.io_base & 0x7F) t.error("io_base", "must be a multiple of 0x80");
        a.irq = uint8_t(t.integer("irq", 11, 0, 15));
        a.slot = uint8_t(t.integer("slot", 0, 0, 255));
        a.subsystem_vendor = uint16_t(t.integer("subsystem_vendor", 0x1039, 0, 0xFFFF));
        a.subsystem = uint16_t(t.integer("subsystem", a.device, 0, 0xFFFF));
        t.finish();
        bench.qiv.adapters.push_back(a);
        if (a.slot) bench.routing.push_back(RoutingEntry{a.where.bus, uint8_t(a.where.device << 3), a.slot, a.irq});
    }
    if (auto t = root.table("south_bridge")) {
        QivSouthBridgeConfig s;
        s.line = t->line();
        s.device = uint16_t(t->integer("device_id", 0x0968, 0, 0xFFFF));
        if (s.device != 0x0965 && s.device != 0x0966 && s.device != 0x0968)
            t->error("device_id", "must be 0x0965, 0x0966 or 0x0968");
        s.where.bus = uint8_t(t->integer("bus", 0, 0, 255));
        s.where.device = uint8_t(t->integer("device", 2, 0, 31));
        s.where.function = uint8_t(t->integer("function", 0, 0, 7));
        s.pm_base = uint16_t(t->integer("pm_base", 0x0800, 0x100, 0xFF80));
        t->finish();
        bench.qiv.south_bridge = s;
    }
}

void qiv_bench_claims(const QivBench& qiv, std::vector<std::pair<PciAddress, uint32_t>>& places,
                      std::vector<BenchIoClaim>& io) {
    for (const QivAdapterConfig& a : qiv.adapters) {
        places.emplace_back(a.where, a.line);
        io.push_back(BenchIoClaim{a.io_base, 0x80, a.line, "the adapter's registers"});
    }
    if (qiv.south_bridge) {
        places.emplace_back(qiv.south_bridge->where, qiv.south_bridge->line);
        io.push_back(BenchIoClaim{0x78, 2, qiv.south_bridge->line, "the APC bank"});
        io.push_back(BenchIoClaim{qiv.south_bridge->pm_base, 0x80, qiv.south_bridge->line, "the power management block"});
    }
}

}  // namespace qiv::sim
