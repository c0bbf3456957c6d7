/* A small device driver of the tests: its INIT reads PCI 00:04.0's identifiers through the
 * configuration ports, prints them through DOS and keeps its code resident; other requests are
 * refused as unknown commands. */
#include "ndis/rm16/rm16.h"
#include "standards/dos.h"

static char message[] = "TOYDEV: PCI 00:04.0 is ????????\r\n$";
#define HEX_AT 23

static void hex32(char* at, uint32_t v) {
    for (int i = 7; i >= 0; --i) {
        at[i] = "0123456789ABCDEF"[v & 15];
        v >>= 4;
    }
}

void driver_interrupt(farptr request);

void driver_interrupt(farptr request) {
    uint16_t status = DOS_STATUS_UNKNOWN_COMMAND;
    if (fpeek8(fp_add(request, DOS_RH_COMMAND)) == DOS_CMD_INIT) {
        outl(0xCF8, 0x80002000u);
        hex32(message + HEX_AT, inl(0xCFC));
        dos_print(message);
        fpoke32(fp_add(request, DOS_RH_INIT_BREAK), far_of(resident_end));
        status = DOS_STATUS_DONE;
    }
    fpoke16(fp_add(request, DOS_RH_STATUS), status);
}
