/*
 * Routes a software interrupt number to one of four service objects, sets up video and keyboard
 * state at power-on, and reports vectors it does not own as unhandled.
 */
#include "sim/bios/bios.h"

namespace qiv::sim {

Bios::Bios(Pc& pc, VideoCard& card, PciHostBridge& bus) : video(pc, card), keyboard(pc), time_pci(pc, bus), dma(pc) {}

void Bios::power_on() {
    video.power_on();
    keyboard.power_on();
}

bool Bios::call(uint8_t vector, Regs& r) {
    switch (vector) {
        case 0x10: video.call(r); return true;
        case 0x16: keyboard.call(r); return true;
        case 0x1A: time_pci.call(r); return true;
        case 0x4B: dma.call(r); return true;
        default: return false;
    }
}

}  // namespace qiv::sim
