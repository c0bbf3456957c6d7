/* The sample device driver of the tests: one instance's state, shared with the optional NDIS part
 * (sample_ndis.c) that a build may add. */
#ifndef QIV_TESTS_SAMPLE_H
#define QIV_TESTS_SAMPLE_H

#include <stdint.h>

struct sample {
    char name[9];              /* the device name of this instance, NUL-terminated */
    uint16_t pci_where;        /* bus << 8 | device << 3 | function */
    uint16_t io_base;
    uint8_t irq;
    volatile uint16_t interrupts; /* controller interrupts taken */
    volatile uint32_t last_status; /* INTSTS as the last one found it */
    uint16_t cmdline_off, cmdline_seg; /* the INIT command line (DOS's buffer: valid during INIT) */
};

extern struct sample sample;

/* Writes a NUL-terminated text to standard output through DOS (function 40h, handle 1). */
void sample_print(const char* text);
/* The same, prefixed with the instance name and ": ". */
void sample_say(const char* text);

/* The NDIS part, when the build has one: called at the end of a successful INIT; 0 keeps the
 * instance resident, anything else fails INIT. Absent (a weak symbol that stays 0) otherwise. */
int sample_ndis_init(struct sample* s) __attribute__((weak));

#endif
