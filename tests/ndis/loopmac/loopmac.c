/* A MAC driver of the tests: nothing but the sample driver's NDIS module, so that the protocol
 * harness meets real 16-bit NDIS code. INIT registers the module (or fails and keeps nothing);
 * OPEN and CLOSE are accepted. */
#include "ndis/rm16/rm16.h"
#include "standards/dos.h"
#include "tests/dos/sample/sample.h"

struct sample sample = {.name = "LOOPMAC$"};

void sample_print(const char* text) {
    uint16_t n = 0;
    while (text[n]) ++n;
    __asm__ volatile("int $0x21" : : "a"(0x4000), "b"(1), "c"(n), "d"(near(text)) : "memory", "cc");
}

void driver_interrupt(farptr request);

void driver_interrupt(farptr request) {
    uint8_t command = fpeek8(fp_add(request, DOS_RH_COMMAND));
    uint16_t status = DOS_STATUS_UNKNOWN_COMMAND;
    if (command == DOS_CMD_INIT) {
        int ok = sample_ndis_init(&sample) == 0;
        fpoke32(fp_add(request, DOS_RH_INIT_BREAK), ok ? far_of(resident_end) : 0);
        status = DOS_STATUS_DONE;
    } else if (command == DOS_CMD_OPEN || command == DOS_CMD_CLOSE) {
        status = DOS_STATUS_DONE;
    }
    fpoke16(fp_add(request, DOS_RH_STATUS), status);
}
