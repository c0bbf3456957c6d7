/* A sample DOS device driver of the tests, in C for real mode. INIT names the instance (SAMPLE$,
 * then SAMPLE1$, SAMPLE2$ ... for later loads), finds a Qiv controller through the PCI BIOS, hooks
 * its interrupt, sends one frame and waits for the controller's transmit interrupt, and stays
 * resident. Later requests: INPUT reads a status line; IOCTL write "T" sends another frame (its
 * interrupt comes whenever the controller finishes); OPEN and CLOSE are accepted.
 *
 * The command line may say /FAIL (INIT fails after it has named the instance: nothing stays
 * resident) or /NOIRQ (no frame, no interrupt). */
#include "tests/dos/sample/sample.h"

#include "ndis/rm16/rm16.h"
#include "standards/dos.h"

/* State shared by INIT, the interrupt path through sample_irq and the later requests: the instance
   name, the controller's I/O base and IRQ, the interrupt count and the last status. */
struct sample sample;
/* Holds the vector as segment in the high word and offset in the low word, as dos_get_vector
   returns it; INIT uses its low word to restore the offset on timeout. */
extern uint32_t sample_old_vector;
extern char sample_isr[];
/* Its far address is the break address INIT returns on success, so everything up to it stays
   resident. */
extern char image_end[];

/* ---------------------------------------------------------------- small helpers */

static uint16_t str_len(const char* s) {
    uint16_t n = 0;
    while (s[n]) ++n;
    return n;
}

/* Returns a pointer to the terminating zero it wrote, so calls chain and each one overwrites the
   previous terminator. */
static char* put_str(char* at, const char* s) {
    while (*s) *at++ = *s++;
    *at = 0;
    return at;
}

/* Fills the digits from right to left and drops higher bits: put_hex(p, 0x104, 2) gives "04". */
static char* put_hex(char* at, uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = "0123456789ABCDEF"[v & 15];
        v >>= 4;
    }
    at[digits] = 0;
    return at + digits;
}

/* Collects digits lowest first in tmp, then copies them back reversed. 12 bytes hold the 10 digits
   of any uint32_t; for example 11 gives "11". */
static char* put_dec(char* at, uint32_t v) {
    char tmp[12];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n) *at++ = tmp[--n];
    *at = 0;
    return at;
}

/* ---------------------------------------------------------------- DOS and the PCI BIOS */

void sample_print(const char* text) {
    /* Function 40h writes to handle 1. Only the 16-bit offset of text goes in DX, so text must lie
       in the segment DS points to. */
    uint32_t ax = 0x4000;
    __asm__ volatile("int $0x21"
                     : "+a"(ax)
                     : "b"((uint32_t)1), "c"((uint32_t)str_len(text)), "d"((uint32_t)(uint16_t)(uint32_t)text)
                     : "memory", "cc");
}

void sample_say(const char* text) {
    /* Each message becomes "name: text" followed by CR LF, which is the form the tests match. */
    char line[96];
    char* p = put_str(line, sample.name);
    p = put_str(p, ": ");
    p = put_str(p, text);
    put_str(p, "\r\n");
    sample_print(line);
}

/* Function 3Dh, read/write and deny none: the handle, or -1. */
static int32_t dos_open(const char* name) {
    uint32_t ax = 0x3DC2;
    uint8_t cf;
    __asm__ volatile("int $0x21; setc %1"
                     : "+a"(ax), "=qm"(cf)
                     : "d"((uint32_t)(uint16_t)(uint32_t)name)
                     : "memory", "cc");
    /* Carry set means no device or file answered to the name. */
    return cf ? -1 : (int32_t)(ax & 0xFFFF);
}

static void dos_close(uint16_t handle) {
    uint32_t ax = 0x3E00;
    __asm__ volatile("int $0x21" : "+a"(ax) : "b"((uint32_t)handle) : "memory", "cc");
}

static uint32_t dos_get_vector(uint8_t vector) {
    uint32_t ax = 0x3500u | vector, bx, es;
    /* Function 35h returns the segment in ES, so ES is saved around the call and the segment is
       copied out through CX. */
    __asm__ volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%cx\n\tpopw %%es"
                     : "+a"(ax), "=b"(bx), "=c"(es)
                     :
                     : "memory", "cc");
    return (es & 0xFFFF) << 16 | (bx & 0xFFFF);
}

static void dos_set_vector(uint8_t vector, uint16_t offset) {
    uint32_t ax = 0x2500u | vector;
    /* Only the offset is passed; DOS takes the segment from DS, so the handler must live in DS's
       segment. */
    __asm__ volatile("int $0x21" : "+a"(ax) : "d"((uint32_t)offset) : "memory", "cc");
}

static int pci_present(void) {
    uint32_t ax = 0xB101, edx = 0;
    uint8_t cf;
    __asm__ volatile("int $0x1a; setc %2" : "+a"(ax), "+d"(edx), "=qm"(cf) : : "ebx", "ecx", "edi", "memory", "cc");
    /* Succeeds only with carry clear, AH zero and EDX holding the fixed value the PCI BIOS
       returns. */
    return !cf && (ax & 0xFF00) == 0 && edx == 0x20494350u;
}

static int pci_find(uint16_t device, uint16_t vendor, uint16_t index, uint16_t* where) {
    uint32_t ax = 0xB102, bx = 0;
    uint8_t cf;
    __asm__ volatile("int $0x1a; setc %2"
                     : "+a"(ax), "+b"(bx), "=qm"(cf)
                     : "c"((uint32_t)device), "d"((uint32_t)vendor), "S"((uint32_t)index)
                     : "memory", "cc");
    /* On success BX holds the bus in its high byte and the device and function in its low byte. */
    if (cf || (ax & 0xFF00)) return 0;
    *where = (uint16_t)bx;
    return 1;
}

static uint32_t pci_read32(uint16_t where, uint16_t reg) {
    uint32_t ax = 0xB10A, ecx = 0;
    __asm__ volatile("int $0x1a" : "+a"(ax), "+c"(ecx) : "b"((uint32_t)where), "D"((uint32_t)reg) : "memory", "cc");
    return ecx;
}

static void pci_write16(uint16_t where, uint16_t reg, uint16_t value) {
    uint32_t ax = 0xB10C;
    __asm__ volatile("int $0x1a"
                     : "+a"(ax)
                     : "b"((uint32_t)where), "D"((uint32_t)reg), "c"((uint32_t)value)
                     : "memory", "cc");
}

/* ---------------------------------------------------------------- the controller */

#define INTSTS 0x20
#define INTMASK 0x24
#define TXCTL 0x00
#define TXDESC 0x04
#define INT_TX_DONE 0x00000004u

/* One transmit descriptor (length, OWN, buffer, end of ring) and a broadcast frame. */
static uint32_t tx_desc[4] __attribute__((aligned(16)));
static uint8_t frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x88, 0xB5};

/* Turns a near pointer into a linear address for the controller's DMA: segment 1234h with offset
   0010h gives 12350h. */
static uint32_t physical(const void* p) { return ((uint32_t)cur_seg() << 4) + (uint16_t)(uint32_t)p; }

static void send_frame(void) {
    /* The descriptor is filled in completely before its address reaches the controller. TXCTL is
       written last, so the poll demand always finds a finished descriptor and frame. */
    tx_desc[0] = sizeof frame;
    tx_desc[1] = 0x80000000u; /* OWN: the controller's */
    tx_desc[2] = physical(frame);
    tx_desc[3] = 0x80000000u; /* end of ring */
    /* Only the transmit-done interrupt is enabled. */
    outl((uint16_t)(sample.io_base + INTMASK), INT_TX_DONE);
    outl((uint16_t)(sample.io_base + TXDESC), physical(tx_desc));
    outl((uint16_t)(sample.io_base + TXCTL), 0x11); /* enable, poll demand */
}

static void pic_unmask(uint8_t irq) {
    uint16_t port = irq < 8 ? 0x21 : 0xA1;
    /* IRQs 8 to 15 sit on the slave controller: IRQ 11 clears bit 3 at A1h. The master's bit 2
       must also be clear, or the slave's requests never arrive. */
    outb(port, (uint8_t)(inb(port) & ~(1u << (irq & 7))));
    if (irq >= 8) outb(0x21, (uint8_t)(inb(0x21) & ~(1u << 2))); /* the cascade */
}

/* Called by the interrupt handler: nonzero when the interrupt was the controller's. */
int sample_irq(void);
int sample_irq(void) {
    uint32_t status = inl((uint16_t)(sample.io_base + INTSTS));
    /* Returns 0 for any status without transmit done, without touching the controller or the PICs. */
    if (!(status & INT_TX_DONE)) return 0;
    /* Writing the status back clears every bit that was read as set. */
    outl((uint16_t)(sample.io_base + INTSTS), status); /* write one to clear */
    sample.last_status = status;
    ++sample.interrupts;
    /* For a slave IRQ, the end of interrupt goes to the slave first and then to the master. */
    if (sample.irq >= 8) outb(0xA0, 0x20);
    outb(0x20, 0x20);
    return 1;
}

/* ---------------------------------------------------------------- INIT */

static int has_option(const char* option) {
    uint16_t n = str_len(option);
    /* Scans at most 200 positions and stops at NUL, CR or LF. Command-line letters are uppercased
       before comparing, so the option must be given in capitals; "/fail" matches "/FAIL". The
       match can start anywhere in the line. */
    for (uint16_t i = 0; i < 200; ++i) {
        uint8_t c = fpeek8(far_make(sample.cmdline_seg, (uint16_t)(sample.cmdline_off + i)));
        if (c == 0 || c == '\r' || c == '\n') return 0;
        uint16_t k = 0;
        while (k < n) {
            uint8_t d = fpeek8(far_make(sample.cmdline_seg, (uint16_t)(sample.cmdline_off + i + k)));
            if (d >= 'a' && d <= 'z') d = (uint8_t)(d - 32);
            if (d != (uint8_t)option[k]) break;
            ++k;
        }
        if (k == n) return 1;
    }
    return 0;
}

/* SAMPLE$, SAMPLE1$, SAMPLE2$ ...: the first name no device answers to. */
static void name_instance(uint16_t header_seg) {
    put_str(sample.name, "SAMPLE$");
    /* A successful open means some device already answers to the name, so the next digit is tried:
       SAMPLE$, then SAMPLE1$, and so on. Each probe handle is closed again. */
    for (int n = 1; n < 10; ++n) {
        int32_t h = dos_open(sample.name);
        if (h < 0) break;
        dos_close((uint16_t)h);
        sample.name[6] = (char)('0' + n);
        sample.name[7] = '$';
        sample.name[8] = 0;
    }
    farptr header = far_make(header_seg, 0);
    /* The header name field is padded with spaces; SAMPLE1$ fills all eight bytes exactly. */
    for (uint16_t i = 0; i < DOS_DEV_NAME_SIZE; ++i)
        fpoke8(fp_add(header, (uint16_t)(DOS_DEV_NAME + i)), (uint8_t)(sample.name[i] ? sample.name[i] : ' '));
    fpoke16(fp_add(header, DOS_DEV_ATTRIBUTES), DOS_ATTR_CHARACTER | DOS_ATTR_IOCTL | DOS_ATTR_OPEN_CLOSE);
}

static int find_controller(void) {
    static const uint16_t devices[] = {0x0190, 0x0191};
    if (!pci_present()) return 0;
    for (int i = 0; i < 2; ++i)
        if (pci_find(devices[i], 0x1039, 0, &sample.pci_where)) return 1;
    return 0;
}

static int init(farptr request) {
    char line[80], *p;
    uint16_t me = cur_seg();
    /* The command-line pointer is saved before has_option runs, because has_option reads only from
       sample. */
    sample.cmdline_off = fpeek16(fp_add(request, DOS_RH_INIT_COMMAND_LINE));
    sample.cmdline_seg = fpeek16(fp_add(request, DOS_RH_INIT_COMMAND_LINE_SEGMENT));
    name_instance(me);
    p = put_str(line, "loaded, DOS ");
    {
        uint32_t ax = 0x3000;
        __asm__ volatile("int $0x21" : "+a"(ax) : : "ebx", "ecx", "memory", "cc");
        p = put_dec(p, ax & 0xFF);
        p = put_str(p, ".");
        /* Function 30h returns the major version in AL and the minor in AH. A minor below 10 gets
           a leading zero, so AX 1606h prints "6.22". */
        if (((ax >> 8) & 0xFF) < 10) p = put_str(p, "0");
        put_dec(p, (ax >> 8) & 0xFF);
    }
    sample_say(line);
    if (has_option("/FAIL")) {
        sample_say("failing INIT as asked");
        return 0;
    }
    if (!find_controller()) {
        sample_say("no Qiv controller");
        return 0;
    }
    uint32_t bar0 = pci_read32(sample.pci_where, 0x10), bar1 = pci_read32(sample.pci_where, 0x14);
    /* BAR1 is used when its bit 0 is set, otherwise BAR0; the low two flag bits are masked off. */
    sample.io_base = (uint16_t)((bar1 & 1) ? (bar1 & 0xFFFC) : (bar0 & 0xFFFC));
    sample.irq = (uint8_t)pci_read32(sample.pci_where, 0x3C);
    uint32_t id = pci_read32(sample.pci_where, 0x00);
    p = put_str(line, (id >> 16) == 0x0190 ? "QivA" : "QivB");
    p = put_str(p, " at ");
    /* The location splits into bus (high byte), device (bits 3 to 7) and function (bits 0 to 2):
       0020h prints "00:04.0". */
    p = put_hex(p, sample.pci_where >> 8, 2);
    p = put_str(p, ":");
    p = put_hex(p, (sample.pci_where >> 3) & 31, 2);
    p = put_str(p, ".");
    p = put_hex(p, sample.pci_where & 7, 1);
    p = put_str(p, ", I/O ");
    p = put_hex(p, sample.io_base, 4);
    p = put_str(p, ", IRQ ");
    put_dec(p, sample.irq);
    sample_say(line);

    /* An IRQ of 16 or more skips the interrupt test just as /NOIRQ does. IRQ 11 maps to vector 70h
       + 3, which is 73h. */
    if (!has_option("/NOIRQ") && sample.irq < 16) {
        uint8_t vector = (uint8_t)(sample.irq < 8 ? 0x08 + sample.irq : 0x70 + sample.irq - 8);
        pci_write16(sample.pci_where, 0x04, 0x0005); /* I/O decoding, bus master */
        sample_old_vector = dos_get_vector(vector);
        dos_set_vector(vector, (uint16_t)(uint32_t)sample_isr);
        pic_unmask(sample.irq);
        send_frame();
        /* Each hlt waits for the next interrupt of any source, so up to 1000 interrupts pass
           before the wait gives up. */
        for (int i = 0; i < 1000 && !sample.interrupts; ++i) __asm__ volatile("sti; hlt");
        if (!sample.interrupts) {
            sample_say("the controller did not interrupt");
            /* Masks the controller and restores the old offset before failing, so nothing points
               into memory that is about to be given back. */
            outl((uint16_t)(sample.io_base + INTMASK), 0);
            dos_set_vector(vector, (uint16_t)sample_old_vector);
            return 0;
        }
        p = put_str(line, "interrupt taken, INTSTS ");
        put_hex(p, sample.last_status, 8);
        sample_say(line);
    }
    /* The hook runs only when it is set; a nonzero result fails INIT like any other failure. */
    if (sample_ndis_init && sample_ndis_init(&sample) != 0) return 0;
    return 1;
}

/* ---------------------------------------------------------------- requests */

static void input(farptr request) {
    char line[80], *p = line;
    p = put_str(p, sample.name);
    p = put_str(p, " IRQ ");
    p = put_dec(p, sample.irq);
    p = put_str(p, " interrupts ");
    p = put_dec(p, sample.interrupts);
    p = put_str(p, "\r\n");
    uint16_t want = fpeek16(fp_add(request, DOS_RH_IO_COUNT));
    farptr to = fpeek32(fp_add(request, DOS_RH_IO_TRANSFER));
    uint16_t n = (uint16_t)(p - line);
    /* A short count truncates the line: a count of 10 gives "SAMPLE$ IR". The count is then
       rewritten with what was actually copied. */
    if (n > want) n = want;
    for (uint16_t i = 0; i < n; ++i) fpoke8(fp_add(to, i), (uint8_t)line[i]);
    fpoke16(fp_add(request, DOS_RH_IO_COUNT), n);
}

void driver_interrupt(farptr request);

void driver_interrupt(farptr request) {
    uint16_t status = DOS_STATUS_DONE;
    switch (fpeek8(fp_add(request, DOS_RH_COMMAND))) {
        case DOS_CMD_INIT:
            if (init(request)) {
                /* Returning image_end keeps the code, data and the handler's stack resident. */
                fpoke32(fp_add(request, DOS_RH_INIT_BREAK), far_of(image_end)); /* the handler's stack stays */
            } else {
                sample_say("INIT failed");
                /* A zero break address leaves nothing resident, which lets the next load reuse
                   this instance's name. */
                fpoke32(fp_add(request, DOS_RH_INIT_BREAK), 0);
            }
            fpoke8(fp_add(request, DOS_RH_INIT_UNITS), 0);
            break;
        case DOS_CMD_INPUT:
            input(request);
            break;
        case DOS_CMD_IOCTL_WRITE: /* "T" sends a frame */
            /* Sends only when at least one byte arrives, the first byte is 'T', and INIT found an
               I/O base; otherwise the status is general failure. */
            if (fpeek16(fp_add(request, DOS_RH_IO_COUNT)) >= 1 &&
                fpeek8(fpeek32(fp_add(request, DOS_RH_IO_TRANSFER))) == 'T' && sample.io_base)
                send_frame();
            else
                status = DOS_STATUS_GENERAL_FAILURE;
            break;
        case DOS_CMD_OPEN:
        case DOS_CMD_CLOSE:
            break;
        default: status = DOS_STATUS_UNKNOWN_COMMAND; break;
    }
    /* The status is written last, after whatever the command changed in the request header. */
    fpoke16(fp_add(request, DOS_RH_STATUS), status);
}
