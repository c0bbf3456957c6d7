/* A small device driver of the tests: its INIT reads PCI 00:04.0's identifiers through the
 * configuration ports, prints them through DOS and keeps its code resident; other requests are
 * refused as unknown commands. */
#include "ndis/rm16/rm16.h"

static char message[] = "TOYDEV: PCI 00:04.0 is ????????\r\n$";
#define HEX_AT 23

static void hex32(char* at, uint32_t v) {
    for (int i = 7; i >= 0; --i) {
        at[i] = "0123456789ABCDEF"[v & 15];
        v >>= 4;
    }
}

void driver_interrupt(uint32_t offset, uint32_t segment);

void driver_interrupt(uint32_t offset, uint32_t segment) {
    uint16_t off = (uint16_t)offset, seg = (uint16_t)segment;
    uint16_t status = 0x8103; /* error, done, unknown command */
    if (far_read8(seg, (uint16_t)(off + 2)) == 0) {
        port_out32(0xCF8, 0x80002000u);
        hex32(message + HEX_AT, port_in32(0xCFC));
        dos_print(message);
        far_write16(seg, (uint16_t)(off + 14), (uint16_t)(uint32_t)resident_end);
        far_write16(seg, (uint16_t)(off + 16), this_segment());
        status = 0x0100; /* done */
    }
    far_write16(seg, (uint16_t)(off + 3), status);
}
