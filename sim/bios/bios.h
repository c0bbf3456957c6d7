// The BIOS of the simulated PC: the host services behind the vectors it owns. Each service keeps
// its own state and reaches the hardware through the PC and the motherboard devices.
//
//   int 10h  video               VideoBios      (bios/video.cpp)
//   int 16h  keyboard            KeyboardBios   (bios/keyboard.cpp)
//   int 1Ah  time of day, PCI    TimeAndPciBios (bios/pci.cpp)
//   int 4Bh  Virtual DMA         DmaServices    (bios/dma.cpp), when a memory manager is present
//
// A function a service does not implement fails as the BIOS would (Pc::unimplemented_call).
#pragma once

#include <cstdint>
#include <functional>

#include "machine/machine.h"
#include "sim/clock.h"

namespace qiv::sim {

class Pc;
class VideoCard;
class KeySource;
class PciHostBridge;

class VideoBios {
public:
    VideoBios(Pc& pc, VideoCard& card);
    void power_on();  // the BIOS data area's video fields
    void call(Regs& r);

    uint8_t mode() const;
    uint8_t cursor_row() const;
    uint8_t cursor_col() const;
    bool cursor_visible() const;

private:
    void set_mode(Regs& r);
    void set_cursor_position(uint8_t page, uint8_t row, uint8_t col);

    Pc& pc_;
    VideoCard& card_;
};

class KeyboardBios {
public:
    explicit KeyboardBios(Pc& pc) : pc_(pc) {}
    void power_on();  // an empty buffer in the BIOS data area
    void call(Regs& r);

    // The buffer: 15 keys (one slot always stays empty).
    bool push_key(uint16_t key);
    int keys_buffered() const;
    uint16_t peek_key() const;
    uint16_t take_key();
    // True when a key is in the buffer, asking the key source when it is empty. Blocking, it
    // returns only with a key or stops the machine when no key can come any more; polling, it
    // stops the machine once the program has done nothing but poll and wait for the idle limit
    // after the key sources ran dry.
    bool wait_key(bool blocking);

    void set_key_source(KeySource* source) { key_source_ = source; }
    void set_idle_key_limit(Nanos limit) { idle_key_limit_ = limit; }
    void set_host_hook(std::function<void()> hook) { host_hook_ = std::move(hook); }

private:
    Pc& pc_;
    KeySource* key_source_ = nullptr;
    bool keys_exhausted_ = false;
    Nanos keys_exhausted_at_ = 0;   // since then the program has only waited
    uint64_t traffic_at_poll_ = 0;  // Pc::device_traffic at the last look at an empty keyboard
    Nanos idle_key_limit_ = 600 * sec;
    std::function<void()> host_hook_;
};

class TimeAndPciBios {
public:
    TimeAndPciBios(Pc& pc, PciHostBridge& bus) : pc_(pc), bus_(bus) {}
    void call(Regs& r);

private:
    void time_of_day(Regs& r);
    void pci(Regs& r);
    void installation_check(Regs& r);
    void find_device(Regs& r);
    void find_class(Regs& r);
    void config_access(Regs& r);
    void irq_routing_options(Regs& r);

    Pc& pc_;
    PciHostBridge& bus_;
};

class DmaServices {
public:
    explicit DmaServices(Pc& pc) : pc_(pc) {}
    void call(Regs& r);

private:
    void lock_region(Regs& r, uint8_t* dds);

    Pc& pc_;
    uint32_t locks_ = 0;
};

// The whole BIOS, as the PC wires it.
class Bios {
public:
    Bios(Pc& pc, VideoCard& card, PciHostBridge& bus);
    void power_on();
    // Runs the service behind `vector`; false when the BIOS does not own it.
    bool call(uint8_t vector, Regs& r);

    VideoBios video;
    KeyboardBios keyboard;
    TimeAndPciBios time_pci;
    DmaServices dma;
};

}  // namespace qiv::sim
