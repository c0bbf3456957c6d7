/* QIVGBE98.DLL: tells a Windows 9x driver installer which controller model sits where the chipset
 * integrates it, PCI bus 0, device 4, function 0.
 *
 * One function, no state, no imports, no start-up code. Windows 9x lets user code use the
 * configuration ports directly. */
#include <stdint.h>

#include "chip/qiv.h"

/* PCI configuration mechanism 1: where the chipset integrates the controller, register 0. */
#define CONFIG_ADDRESS_ONBOARD PCI_CONFIG_ADDRESS(QIV_ONBOARD_BUS, QIV_ONBOARD_DEVFN, PCI_CFG_VENDOR)

/* Device identifier << 16 | vendor identifier, as register 0 reads. */
#define ID_QIVA PCI_ID(QIV_VENDOR, QIV_DEVICE_A)
#define ID_QIVB PCI_ID(QIV_VENDOR, QIV_DEVICE_B)

enum { FOUND_QIVB = 1, FOUND_QIVA = 2, FOUND_OTHER = 3 };

static inline void out32(uint16_t port, uint32_t value) {
    __asm__ volatile("outl %0, %w1" : : "a"(value), "Nd"(port));
}

static inline uint32_t in32(uint16_t port) {
    uint32_t value;
    __asm__ volatile("inl %w1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

/* 1: a QivB at 00:04.0; 2: a QivA there; 3: anything else, including nothing (all ones). The
 * address register is left as written. */
int __stdcall Find98Dev(void) {
    out32(PCI_CONFIG_ADDRESS_PORT, CONFIG_ADDRESS_ONBOARD);
    uint32_t id = in32(PCI_CONFIG_DATA_PORT);
    if (id == ID_QIVB) return FOUND_QIVB;
    if (id == ID_QIVA) return FOUND_QIVA;
    return FOUND_OTHER;
}
