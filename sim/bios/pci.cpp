// int 1Ah: the time of day and the PCI BIOS (function group B1h) over the host bridge's
// configuration space.
#include <algorithm>
#include <cstring>

#include "sim/bios/bios.h"
#include "sim/bios/data_area.h"
#include "sim/board/pci_host.h"
#include "sim/pc.h"

namespace qiv::sim {

namespace {

// PCI BIOS status codes (AH on return).
constexpr uint8_t pci_successful = 0x00;
constexpr uint8_t pci_func_not_supported = 0x81;
constexpr uint8_t pci_bad_vendor_id = 0x83;
constexpr uint8_t pci_device_not_found = 0x86;
constexpr uint8_t pci_bad_register_number = 0x87;
constexpr uint8_t pci_buffer_too_small = 0x89;

// Both helpers set the status in AH and the carry flag together, so every PCI path reports its
// outcome in the same two places.
void fail(Regs& r, uint8_t code) {
    r.set_ah(code);
    r.cf = true;
}

void succeed(Regs& r) {
    r.set_ah(pci_successful);
    r.cf = false;
}

}  // namespace

// Only AH = 00h and B1h are served here; any other function goes to the PC's unimplemented-call
// handling.
void TimeAndPciBios::call(Regs& r) {
    switch (r.ah()) {
        case 0x00: time_of_day(r); return;
        case 0xB1: pci(r); return;
        default: pc_.unimplemented_call(0x1A, r); return;
    }
}

void TimeAndPciBios::time_of_day(Regs& r) {
    // CX:DX returns the 32-bit tick count from the data area with the high half in CX, so
    // 00012345h gives CX = 0001h and DX = 2345h.
    uint32_t ticks = pc_.peek32(bda::timer_ticks);
    r.set_cx(uint16_t(ticks >> 16));
    r.set_dx(uint16_t(ticks));
    r.set_al(0);  // no midnight passed
}

void TimeAndPciBios::pci(Regs& r) {
    // With the bench's PCI BIOS switched off, every B1h subfunction fails as not supported, the
    // installation check included.
    if (!pc_.bench().pc.pci_bios) return fail(r, pci_func_not_supported);
    switch (r.al()) {
        case 0x01: return installation_check(r);
        case 0x02: return find_device(r);
        case 0x03: return find_class(r);
        case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: return config_access(r);
        case 0x0E: return irq_routing_options(r);
        default: return fail(r, pci_func_not_supported);
    }
}

void TimeAndPciBios::installation_check(Regs& r) {
    uint8_t last = 0;
    // CL reports the highest bus number any function sits on; with functions only on bus 0 it
    // stays 0.
    for (auto& f : bus_.functions()) last = std::max(last, f->address().bus);
    r.edx = 0x20494350;  // "PCI "
    r.set_al(0x01);      // configuration mechanism #1
    r.set_bx(0x0210);    // version 2.10
    r.set_cl(last);
    succeed(r);
}

void TimeAndPciBios::find_device(Regs& r) {
    // Vendor FFFFh is rejected before any search.
    if (r.dx() == 0xFFFF) return fail(r, pci_bad_vendor_id);
    uint16_t n = 0;
    for (auto& f : bus_.functions()) {
        // SI picks a match by index: n counts only functions whose vendor and device both match,
        // because && skips the increment otherwise, so SI = 1 returns the second such function in
        // the bus's listing order.
        if (f->vendor_id() == r.dx() && f->device_id() == r.cx() && n++ == r.si()) {
            r.set_bx(f->address().bdf());
            return succeed(r);
        }
    }
    fail(r, pci_device_not_found);
}

void TimeAndPciBios::find_class(Regs& r) {
    uint16_t n = 0;
    for (auto& f : bus_.functions()) {
        // The class code is compared with the low 24 bits of ECX; SI counts matches as in
        // find_device.
        if (f->class_code() == (r.ecx & 0xFFFFFF) && n++ == r.si()) {
            r.set_bx(f->address().bdf());
            return succeed(r);
        }
    }
    fail(r, pci_device_not_found);
}

// Read (08h..0Ah) and write (0Bh..0Dh) of a configuration byte, word or dword.
void TimeAndPciBios::config_access(Regs& r) {
    uint8_t fn = r.al();
    bool read = fn <= 0x0A;
    // Each triple maps to widths by position: 08h and 0Bh are a byte, 09h and 0Ch a word, 0Ah and
    // 0Dh a dword.
    unsigned width = (fn == 0x08 || fn == 0x0B) ? 1 : (fn == 0x09 || fn == 0x0C) ? 2 : 4;
    uint16_t reg = r.di();
    // The register must lie within the 256-byte space and be aligned to the width, so a dword at
    // register 06h fails while one at 04h passes.
    if (reg > 0xFF || (reg & (width - 1))) return fail(r, pci_bad_register_number);
    uint16_t bdf = r.bx();
    PciFunction* f = bus_.find(bdf);
    // BX packs the bus in the high byte, the device in bits 7..3 and the function in bits 2..0; BX
    // = 0110h is bus 1, device 2, function 0.
    uint8_t bus = uint8_t(bdf >> 8), dev = (bdf >> 3) & 31, func = bdf & 7;
    if (read) {
        // A read of an absent function returns all ones cut to the width and still succeeds; a
        // write to an absent function is dropped and also succeeds.
        uint32_t v = f ? bus_.cfg_read(bus, dev, func, uint8_t(reg), width) : 0xFFFFFFFFu;
        if (width == 1) r.set_cl(uint8_t(v));
        else if (width == 2) r.set_cx(uint16_t(v));
        else r.ecx = v;
    } else if (f) {
        bus_.cfg_write(bus, dev, func, uint8_t(reg), width, width == 4 ? r.ecx : width == 2 ? r.cx() : r.cl());
    }
    succeed(r);
}

// The interrupt routing table into the caller's buffer, described at ES:DI by its size and a far
// pointer; a buffer too small gets the size needed.
void TimeAndPciBios::irq_routing_options(Regs& r) {
    const Bench& bench = pc_.bench();
    // Needs routing enabled on the bench; the descriptor at ES:DI is six bytes: the buffer size,
    // then the buffer's offset and segment.
    if (!bench.pc.irq_routing) return fail(r, pci_func_not_supported);
    uint8_t* d = pc_.memory(uint32_t(r.es) * 16 + r.di(), 6);
    if (!d) return fail(r, pci_buffer_too_small);
    uint16_t size, off, seg;
    std::memcpy(&size, d, 2);
    std::memcpy(&off, d + 2, 2);
    std::memcpy(&seg, d + 4, 2);
    // Each routing entry takes 16 bytes, so three entries need 48; the bitmap sets bit (irq & 15)
    // for every entry, so IRQs 10 and 11 give 0C00h.
    uint16_t need = uint16_t(bench.routing.size() * 16);
    uint16_t bitmap = 0;
    for (const RoutingEntry& e : bench.routing) bitmap |= uint16_t(1u << (e.irq & 15));
    if (size < need) {
        // The needed size is written back into the descriptor before failing, so the caller can
        // retry with a buffer large enough.
        std::memcpy(d, &need, 2);
        return fail(r, pci_buffer_too_small);
    }
    uint8_t* out = pc_.memory(uint32_t(seg) * 16 + off, need);
    // With no entries need is 0, and a null buffer is accepted because the loop below then writes
    // nothing.
    if (!out && need) return fail(r, pci_buffer_too_small);
    for (size_t i = 0; i < bench.routing.size(); ++i) {
        const RoutingEntry& e = bench.routing[i];
        uint8_t* en = out + 16 * i;
        std::memset(en, 0, 16);
        en[0] = e.bus;
        en[1] = e.devfn;
        for (int pin = 0; pin < 4; ++pin) {
            // Each of the four pins gets a link value rotated by the slot: for slot 1, pin 0 gives
            // 42h and pin 3 gives 41h.
            en[2 + 3 * pin] = uint8_t(0x41 + ((e.slot + pin) & 3));  // link values
            uint16_t map = 0xDEB8;
            std::memcpy(en + 3 + 3 * pin, &map, 2);
        }
        // Bytes 2..13 hold the four pins; byte 15 stays zero from the memset.
        en[14] = e.slot;
    }
    // On success the size used is written back and BX carries the IRQ bitmap.
    std::memcpy(d, &need, 2);
    r.set_bx(bitmap);
    succeed(r);
}

}  // namespace qiv::sim
