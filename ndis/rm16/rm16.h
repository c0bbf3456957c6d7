/* The run-time of every real-mode DOS driver of the tree written in C: far memory, ports, the
 * interrupt flag, DOS output. Compiled by gcc with -m16 -ffreestanding: no C library, and
 * CS = DS = ES = SS = the driver's segment whenever C code runs (the entry macros of rm16.inc see
 * to that); anything outside the segment is reached through the far accessors. */
#ifndef QIV_RM16_H
#define QIV_RM16_H

#include <stdint.h>

#define PACKED __attribute__((packed))
#define INLINE static inline __attribute__((always_inline))

typedef uint32_t farptr; /* segment << 16 | offset */

/* ---------------------------------------------------------------- far memory */

static inline uint16_t cur_seg(void) {
    uint16_t cs;
    __asm__("movw %%cs, %0" : "=r"(cs));
    return cs;
}
static inline uint16_t near(const void* p) { return (uint16_t)(uint32_t)p; }
static inline farptr far_of(const void* p) { return (uint32_t)cur_seg() << 16 | near(p); }
static inline farptr far_make(uint16_t seg, uint16_t off) { return (uint32_t)seg << 16 | off; }
static inline uint16_t fp_seg(farptr p) { return (uint16_t)(p >> 16); }
static inline uint16_t fp_off(farptr p) { return (uint16_t)p; }
static inline farptr fp_add(farptr p, uint16_t n) { return (p & 0xFFFF0000ul) | (uint16_t)(fp_off(p) + n); }

INLINE uint8_t fpeek8(farptr p) {
    uint8_t v;
    __asm__ volatile("pushw %%es\n\tmovw %1, %%es\n\tmovb %%es:(%2), %0\n\tpopw %%es"
                     : "=q"(v) : "r"(fp_seg(p)), "b"((uint32_t)fp_off(p)) : "memory");
    return v;
}
INLINE uint16_t fpeek16(farptr p) {
    uint16_t v;
    __asm__ volatile("pushw %%es\n\tmovw %1, %%es\n\tmovw %%es:(%2), %0\n\tpopw %%es"
                     : "=r"(v) : "r"(fp_seg(p)), "b"((uint32_t)fp_off(p)) : "memory");
    return v;
}
INLINE uint32_t fpeek32(farptr p) {
    uint32_t v;
    __asm__ volatile("pushw %%es\n\tmovw %1, %%es\n\tmovl %%es:(%2), %0\n\tpopw %%es"
                     : "=r"(v) : "r"(fp_seg(p)), "b"((uint32_t)fp_off(p)) : "memory");
    return v;
}
INLINE void fpoke8(farptr p, uint8_t v) {
    __asm__ volatile("pushw %%es\n\tmovw %0, %%es\n\tmovb %2, %%es:(%1)\n\tpopw %%es"
                     : : "r"(fp_seg(p)), "b"((uint32_t)fp_off(p)), "q"(v) : "memory");
}
INLINE void fpoke16(farptr p, uint16_t v) {
    __asm__ volatile("pushw %%es\n\tmovw %0, %%es\n\tmovw %2, %%es:(%1)\n\tpopw %%es"
                     : : "r"(fp_seg(p)), "b"((uint32_t)fp_off(p)), "r"(v) : "memory");
}
INLINE void fpoke32(farptr p, uint32_t v) {
    __asm__ volatile("pushw %%es\n\tmovw %0, %%es\n\tmovl %2, %%es:(%1)\n\tpopw %%es"
                     : : "r"(fp_seg(p)), "b"((uint32_t)fp_off(p)), "r"(v) : "memory");
}

/* Far data through GS: load the segment once, then read and write through a pointer of the GS
 * address space as C does, one instruction an access. Whatever may run code of others (a call
 * into a protocol) may change GS: load it again after. The entry code gives the caller's GS
 * back. */
INLINE void gs_load(uint16_t seg) { __asm__ volatile("movw %0, %%gs" : : "rm"(seg) : "memory"); }
#define GS_AT(type, p) ((__seg_gs type*)(uint32_t)fp_off(p))

/* ---------------------------------------------------------------- ports */

static inline void outb(uint16_t port, uint8_t v) { __asm__ volatile("outb %0, %w1" : : "a"(v), "Nd"(port)); }
static inline void outw(uint16_t port, uint16_t v) { __asm__ volatile("outw %0, %w1" : : "a"(v), "Nd"(port)); }
static inline void outl(uint16_t port, uint32_t v) { __asm__ volatile("outl %0, %w1" : : "a"(v), "Nd"(port)); }
static inline uint8_t inb(uint16_t port) {
    uint8_t v;
    __asm__ volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
static inline uint16_t inw(uint16_t port) {
    uint16_t v;
    __asm__ volatile("inw %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
static inline uint32_t inl(uint16_t port) {
    uint32_t v;
    __asm__ volatile("inl %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

/* ---------------------------------------------------------------- the interrupt flag */

/* Save and disable, restore, enable, disable. */
static inline uint16_t irq_save(void) {
    uint16_t f;
    __asm__ volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(f) : : "memory");
    return f;
}
static inline void irq_restore(uint16_t f) { __asm__ volatile("pushw %0\n\tpopfw" : : "r"(f) : "memory", "cc"); }
static inline void irq_on(void) { __asm__ volatile("sti" : : : "memory"); }
static inline void irq_off(void) { __asm__ volatile("cli" : : : "memory"); }

/* ---------------------------------------------------------------- DOS */

/* DOS function 09h: prints text ending in '$' from the driver's segment. */
static inline void dos_print(const char* text) {
    __asm__ volatile("int $0x21" : : "a"(0x0900), "d"(near(text)) : "memory", "cc");
}

/* The end of what stays resident, from the linker script of the plain drivers (rm16.ld). */
extern char resident_end[];

#endif
