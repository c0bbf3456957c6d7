/*
 * Lists each PCI function of a bench's simulated PC in a layout modelled on lspci, reading
 * identity and class through configuration space; with -v it adds the subsystem, command flags,
 * interrupt and every non-zero BAR with a size found by probing. The same file holds the check
 * command, which only loads the bench and reports it sound. Probing writes to configuration space,
 * so bar_size saves and restores both the BAR and the command register around each probe.
 */
#include <cstdio>

#include "engine/regs/regs.h"
#include "standards/pci.h"
#include "front/runner.h"
#include "sim/pc.h"
#include "tools/qivsim/commands.h"
#include "tools/qivsim/qiv_access.h"

namespace qiv::qivsim {

namespace {

// Size of a BAR by the usual probe: write all ones, read back the decoded bits, restore.
uint32_t bar_size(sim::Pc& pc, sim::PciAddress a, uint8_t reg, uint32_t value) {
    // While the BAR holds all ones, the low half of the command dword (I/O, memory and bus-master
    // enables) is zero, so the device does not decode at that passing address.
    uint32_t cmd = cfg_read(pc, a, regs::cfg_command);
    cfg_write(pc, a, regs::cfg_command, cmd & 0xFFFF0000u);
    cfg_write(pc, a, reg, 0xFFFFFFFFu);
    uint32_t mask = cfg_read(pc, a, reg);
    cfg_write(pc, a, reg, value);
    cfg_write(pc, a, regs::cfg_command, cmd & 0xFFFF);
    // The flag bits are masked off before sizing, e.g. a 32-port I/O BAR reading back 0xFFFFFFE1
    // keeps 0xFFFFFFE0, and ~0xFFFFFFE0 + 1 gives 0x20, a size of 32.
    mask &= uint32_t((value & PCI_BAR_IO) ? PCI_BAR_IO_ADDRESS : PCI_BAR_MEM_ADDRESS);
    // A device that decodes only 16 I/O address bits reads back zeros above them, e.g. 0x0000FFE1;
    // forcing the upper half set still yields 0x20 rather than a size near 4 GiB.
    if (value & PCI_BAR_IO) mask |= 0xFFFF0000u;  // I/O space is 64 KiB
    // A BAR with no writable address bits implements nothing and is given size 0.
    return mask ? (~mask + 1) : 0;
}

}  // namespace

// Takes -v and at most one bench path; anything else is a usage error with status 2.
int cmd_lspci(const std::vector<std::string>& args) {
    bool verbose = false;
    std::string path;
    for (const std::string& a : args) {
        if (a == "-v") verbose = true;
        else if (path.empty() && !a.empty() && a[0] != '-') path = a;
        else {
            std::fprintf(stderr, "qivsim lspci: unexpected argument \"%s\"\n", a.c_str());
            return 2;
        }
    }
    auto bench = load(path);
    if (!bench) return front::exit_bench_error;
    sim::Pc pc(*bench);
    for (const auto& f : pc.pci_functions()) {
        sim::PciAddress a = f->address();
        uint32_t id = cfg_read(pc, a, regs::cfg_id);
        // The dword at the revision offset holds the revision in its low byte and the class code
        // above it, so >> 16 leaves class and subclass.
        uint32_t cls = cfg_read(pc, a, regs::cfg_revision);
        std::printf("%02x:%02x.%x %s [%04x]: %s [%04x:%04x] (rev %02x)\n", a.bus, a.device, a.function,
                    f->class_name().c_str(), cls >> 16, f->device_name().c_str(), id & 0xFFFF, id >> 16, cls & 0xFF);
        if (!verbose) continue;
        uint32_t sub = cfg_read(pc, a, regs::cfg_subsystem);
        if (sub) std::printf("\tSubsystem: [%04x:%04x]\n", sub & 0xFFFF, sub >> 16);
        uint32_t cmd = cfg_read(pc, a, regs::cfg_command);
        uint32_t irq = cfg_read(pc, a, regs::cfg_irq_line);
        // Bits 0 and 1 of the command word enable I/O and memory decoding; with neither set the
        // function is reported disabled.
        std::printf("\tFlags: %s%s", (cmd & regs::cmd_bus_master) ? "bus master, " : "", (cmd & 3) ? "" : "disabled, ");
        // The byte above the interrupt line is the interrupt pin; zero means the function raises
        // no interrupt, whatever the line holds.
        if ((irq >> 8) & 0xFF) std::printf("IRQ %u\n", irq & 0xFF);
        else std::printf("no interrupt\n");
        for (uint8_t reg = regs::cfg_bar0; reg <= regs::cfg_bar5; reg += 4) {
            uint32_t v = cfg_read(pc, a, reg);
            // BARs reading zero are skipped and never probed.
            if (v == 0) continue;
            uint32_t size = bar_size(pc, a, reg, v);
            if (v & PCI_BAR_IO)
                std::printf("\tI/O ports at %04x [size=%u]\n", unsigned(uint16_t(v & PCI_BAR_IO_ADDRESS)), size);
            else
                std::printf("\tMemory at %08x (32-bit, non-prefetchable) [size=%u]\n", unsigned(uint32_t(v & PCI_BAR_MEM_ADDRESS)), size);
        }
    }
    return 0;
}

// Succeeds only as far as the bench loads; nothing is simulated.
int cmd_check(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: qivsim check BENCH\n");
        return 2;
    }
    auto bench = load(args[0]);
    if (!bench) return front::exit_bench_error;
    std::printf("%s: sound\n", args[0].c_str());
    return 0;
}

}  // namespace qiv::qivsim
