// The start-up diag, pelto and morvo share, up to the moment each takes over its own screen.
#include "engine/engine.h"
#include "engine/regs/regs.h"

namespace qiv::engine {

int start_up(Engine& e, int argc, char** argv, const CommandLine& command_line, int no_controller_exit) {
    if (int r = create_log_set(e)) return r;
    platform::pci_irq_routing_query(e.pf, e.irq_routing);
    if (command_line)
        if (int r = command_line(argc, argv)) return r;
    e.regs_log = 1;
    platform::dos_printf(e.pf, "Please wait ....\n");

    uint16_t count = scan_adapters(e);
    e.bus_master = uint8_t(bus_master_on(e, e.table[0].vendor, e.table[0].device));
    if (count == 0) {
        platform::dos_printf(e.pf, " Error 2 : QivA/QivB LAN adapter not found");
        return no_controller_exit;
    }
    for (int i = 0; i < count; ++i) {
        if (adapter_open(e, i)) {
            platform::dos_printf(e.pf, "Initial Fail!\n");
            return exit_open_failed;
        }
    }

    select_adapter(e, 0);
    if (e.table[0].revision == 1 && e.table[0].device == regs::device_qivb) e.rgmii = 1;

    // Without the pattern buffer no frame can be built: the run ends as an adapter that could
    // not be opened, rather than filling memory at a null pointer.
    e.pattern = platform::mem_alloc(e.pf, pattern_size);
    if (e.pattern.null()) {
        platform::dos_printf(e.pf, "Initial Fail!\n");
        return exit_open_failed;
    }
    if (uint8_t* p = platform::far_bytes(e.pf, e.pattern, pattern_fill))
        for (unsigned k = 0; k < pattern_fill; ++k) p[k] = uint8_t(k);
    hw_init(e, e.adapters[0]);
    return 0;
}

}  // namespace qiv::engine
