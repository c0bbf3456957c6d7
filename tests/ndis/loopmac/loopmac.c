/* A MAC driver of the tests: nothing but the sample driver's NDIS module, so that the protocol
 * harness meets real 16-bit NDIS code. INIT registers the module (or fails and keeps nothing);
 * OPEN and CLOSE are accepted. */
#include "ndis/rm16/rm16.h"
#include "tests/dos/sample/sample.h"

struct sample sample = {.name = "LOOPMAC$"};

void sample_print(const char* text) {
    uint16_t n = 0;
    while (text[n]) ++n;
    __asm__ volatile("int $0x21" : : "a"(0x4000), "b"(1), "c"(n), "d"((uint16_t)(uint32_t)text) : "memory", "cc");
}

void driver_interrupt(uint32_t offset, uint32_t segment);

void driver_interrupt(uint32_t offset, uint32_t segment) {
    uint16_t off = (uint16_t)offset, seg = (uint16_t)segment;
    uint8_t command = far_read8(seg, (uint16_t)(off + 2));
    uint16_t status = 0x8103; /* error, done, unknown command */
    if (command == 0) {
        int ok = sample_ndis_init(&sample) == 0;
        far_write16(seg, (uint16_t)(off + 14), ok ? (uint16_t)(uint32_t)resident_end : 0);
        far_write16(seg, (uint16_t)(off + 16), ok ? this_segment() : 0);
        status = 0x0100;
    } else if (command == 13 || command == 14) {
        status = 0x0100;
    }
    far_write16(seg, (uint16_t)(off + 3), status);
}
