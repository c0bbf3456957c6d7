/* What C code of a real-mode DOS device driver needs beyond the language: far memory, ports, DOS
 * calls. Compiled by gcc with -m16 -ffreestanding: no C library, DS = SS = the driver's segment. */
#ifndef QIV_RM16_H
#define QIV_RM16_H

#include <stdint.h>

static inline uint8_t far_read8(uint16_t seg, uint16_t off) {
    uint8_t v;
    __asm__ volatile("pushw %%es\n\tmovw %1, %%es\n\tmovb %%es:(%2), %0\n\tpopw %%es"
                     : "=q"(v) : "r"(seg), "b"((uint32_t)off) : "memory");
    return v;
}

static inline void far_write8(uint16_t seg, uint16_t off, uint8_t v) {
    __asm__ volatile("pushw %%es\n\tmovw %0, %%es\n\tmovb %2, %%es:(%1)\n\tpopw %%es"
                     : : "r"(seg), "b"((uint32_t)off), "q"(v) : "memory");
}

static inline uint16_t far_read16(uint16_t seg, uint16_t off) {
    return (uint16_t)(far_read8(seg, off) | far_read8(seg, (uint16_t)(off + 1)) << 8);
}

static inline void far_write16(uint16_t seg, uint16_t off, uint16_t v) {
    far_write8(seg, off, (uint8_t)v);
    far_write8(seg, (uint16_t)(off + 1), (uint8_t)(v >> 8));
}

static inline uint16_t this_segment(void) {
    uint16_t cs;
    __asm__("movw %%cs, %0" : "=r"(cs));
    return cs;
}

static inline void port_out32(uint16_t port, uint32_t v) { __asm__ volatile("outl %0, %w1" : : "a"(v), "Nd"(port)); }

static inline uint32_t port_in32(uint16_t port) {
    uint32_t v;
    __asm__ volatile("inl %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

/* DOS function 09h: prints text ending in '$' from the driver's segment. */
static inline void dos_print(const char* text) {
    __asm__ volatile("int $0x21" : : "a"(0x0900), "d"((uint16_t)(uint32_t)text) : "memory", "cc");
}

/* The end of what stays resident, from the linker script. */
extern char resident_end[];

#endif
