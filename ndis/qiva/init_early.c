/* Initialisation up to the protocol manager's registration: defaults, banner, instance name, PCI
 * discovery, PROTOCOL.INI, the adapter choice and the far pointers of the tables. Its code and
 * data are given up when initialisation ends (the dynamic area is laid over them). */
#include "ndis/qiva/init.h"

#include "ndis/qiva/config.h"
#include "ndis/qiva/qiva.h"

/* ---------------------------------------------------------------- DOS and BIOS calls */

/* DOS function 3Dh with mode C2h (read/write, deny none, not inherited); 0 when it failed. */
static int dos_open(const char* name, uint16_t* handle) {
    uint16_t ax;
    uint8_t failed;
    /* DOS sets the carry flag on failure, and setc copies it into failed; AX holds either the
       handle or an error code and is stored into *handle in both cases. */
    __asm__ volatile("int $0x21\n\tsetc %1" : "=a"(ax), "=qm"(failed) : "a"(0x3DC2), "d"(near(name)) : "memory", "cc");
    *handle = ax;
    return !failed;
}

/* DOS function 30h returns the major version in AL, which the cast keeps; the call also changes BX
   and CX, which is why they are listed as clobbered. */
uint8_t dos_major(void) {
    uint16_t ax;
    __asm__ volatile("int $0x21" : "=a"(ax) : "a"(0x3000) : "ebx", "ecx", "cc");
    return (uint8_t)ax;
}

/* Registers as left by an INT 1Ah PCI BIOS call: failed is the carry flag, and the high byte of ax
   is the BIOS return code, where zero means success. */
struct pci_result {
    uint8_t failed;
    uint16_t bx;
    uint32_t ecx, edx;
    uint16_t ax;
};

/* Every register is both an input and an output, so the compiler never assumes one survives the
   interrupt; the 16-bit arguments enter with their upper halves zeroed. */
static struct pci_result pci_bios(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t si, uint16_t di) {
    struct pci_result r;
    uint32_t eax = ax, ebx = bx, ecx = cx, edx = dx, esi = si, edi = di;
    __asm__ volatile("int $0x1A\n\tsetc %6"
                     : "+a"(eax), "+b"(ebx), "+c"(ecx), "+d"(edx), "+S"(esi), "+D"(edi), "=qm"(r.failed)
                     :
                     : "memory", "cc");
    r.ax = (uint16_t)eax;
    r.bx = (uint16_t)ebx;
    r.ecx = ecx;
    r.edx = edx;
    return r;
}

/* PCI BIOS read-config-byte (B108h) and read-config-word (B109h): the bus/device/function goes in
   BX and the register number in DI, and the value comes back in the low bits of ECX. */
static uint8_t cfg_byte(uint16_t bdf, uint8_t reg) { return (uint8_t)pci_bios(0xB108, bdf, 0, 0, 0, reg).ecx; }
static uint16_t cfg_word(uint16_t bdf, uint8_t reg) { return (uint16_t)pci_bios(0xB109, bdf, 0, 0, 0, reg).ecx; }

/* ---------------------------------------------------------------- PCI discovery */

struct pci_record {
    uint16_t device, vendor;
    uint16_t io_base, io_upper;
    uint32_t memory_base;
    uint8_t irq, revision;
    uint16_t subsystem_vendor, subsystem_id;
    uint8_t address_source;
    uint16_t bdf;
};

/* Only the first four matching functions are kept; further matches are still enumerated but
   dropped. */
#define MAX_RECORDS 4
static struct pci_record records[MAX_RECORDS];
static uint8_t record_count;

/* BAR1 is read as two words. If bit 0 is set it is an I/O BAR and the low two bits are masked off,
   so 0xE001 gives io_base 0xE000. Otherwise it is a memory BAR and the low four bits of the 32-bit
   value are cleared. */
static void fill_record(struct pci_record* r, uint16_t device, uint16_t vendor, uint16_t bdf) {
    r->device = device;
    r->vendor = vendor;
    r->bdf = bdf;
    uint16_t bar = cfg_word(bdf, PCI_CFG_BAR1);
    uint16_t upper = cfg_word(bdf, PCI_CFG_BAR1 + 2);
    if (bar & 0xFFF0) {
        if (bar & 1) {
            r->io_base = bar & 0xFFFC;
            r->io_upper = upper;
        } else {
            r->memory_base = ((uint32_t)upper << 16 | bar) & 0xFFFFFFF0ul;
        }
    }
    r->irq = cfg_byte(bdf, PCI_CFG_IRQ_LINE);
    r->revision = cfg_byte(bdf, PCI_CFG_REVISION);
    r->subsystem_vendor = cfg_word(bdf, PCI_CFG_SUBSYS_VENDOR);
    r->subsystem_id = cfg_word(bdf, PCI_CFG_SUBSYS_ID);
    r->address_source = cfg_byte(bdf, QIV_CFG_APC_BYTE);
}

/* The ID pairs are tried in order, and pairs that are all zero are skipped. The first pair that
   finds any function stops the search and sets device_id, so later pairs are never tried. The
   index loop ends at the first call that fails or returns a nonzero code. */
static void pci_discover(struct adapter* a) {
    record_count = 0;
    struct pci_result check = pci_bios(0xB101, 0, 0, 0, 0, 0);
    /* Without a PCI BIOS reporting success and the expected signature in the low word of EDX, no
       records are made, and init_early later fails with 2. */
    if (check.failed || (check.ax >> 8) != 0 || (uint16_t)check.edx != 0x4350) return;
    for (uint8_t pair = 0; pair < 4; ++pair) {
        uint16_t device = a->ids[pair][0], vendor = a->ids[pair][1];
        if (!device && !vendor) continue;
        for (uint16_t index = 0;; ++index) {
            struct pci_result f = pci_bios(0xB102, 0, device, vendor, index, 0);
            if (f.failed || (f.ax >> 8) != 0) break;
            if (record_count < MAX_RECORDS) fill_record(&records[record_count++], device, vendor, f.bx);
        }
        if (record_count) {
            a->info.device_id = device;
            break;
        }
    }
}

/* ---------------------------------------------------------------- the steps */

static const char description[] = "QivB/QivA QIVA 10/100/1G PCI";

/* Clearing the whole adapter means every field not set here starts at zero; ID slots 2 and 3 stay
   empty and pci_discover skips them. This must run before prepare_info_block, which reads
   option_flags. */
static void set_defaults(struct adapter* a) {
    near_set(a, 0, sizeof *a);
    a->option_flags = 0x1E5;
    a->tx_ring_size = 4;
    a->rx_ring_size = 4;
    a->max_frame = 1514;
    a->ids[0][0] = QIV_DEVICE_A;
    a->ids[0][1] = QIV_VENDOR;
    a->ids[1][0] = QIV_DEVICE_B;
    a->ids[1][1] = QIV_VENDOR;
    a->media_mask = QIV_MEDIA_CAPABILITIES;
    a->duplex = DUPLEX_HALF;
    a->speed = 10;
    a->info.irq = 0xFF;
    a->info.link_state = LINK_UNKNOWN;
    a->media_select = QIV_MEDIA_AUTO;
}

static void prepare_info_block(struct adapter* a) {
    near_copy(a->info_signature, "SNMPSTK$", 8);
    struct info_block* b = &a->info;
    b->major = 1;
    b->minor = 0;
    b->length = sizeof *b;
    /* The description is space-padded and not terminated; the -1 drops the string's terminating
       zero. */
    near_set(b->description, ' ', sizeof b->description);
    near_copy(b->description, description, sizeof description - 1);
    near_copy(b->version, "0.43", 4);
    b->four_2c = 4;
    near_copy(b->ndis_version, "2.0.1 ", 6);
    b->duplex = 2;
    b->four_49 = 4;
    b->three_4c = 3;
    b->word_68 = 0x0100;
    /* With the default option_flags 0x1E5, both bit 0x80 and bit 0x01 are set, so both adjustments
       apply. */
    if (a->option_flags & 0x80) mac_chars.service_flags |= 0x8000;
    if (a->option_flags & 0x01) mac_chars.service_flags &= ~0x4000ul;
}

/* QIVA$, QIVA1$ ... QIVA7$: the first name no earlier instance opens. 0 when all eight are taken. */
static int find_instance_name(void) {
    /* The name is at most six module-name characters plus '$'. For module name "QIVA", the first
       try is "QIVA$". A taken name becomes "QIVA1$" (the non-digit branch), then "QIVA2$", and so
       on up to "QIVA7$" on the eighth try. */
    uint8_t len = 0;
    while (len < 6 && common_chars.module_name[len]) {
        instance_name[len] = common_chars.module_name[len];
        ++len;
    }
    instance_name[len++] = '$';
    instance_name[len] = 0;
    for (uint8_t tries = 0; tries < 8; ++tries) {
        uint16_t h;
        /* A failed open means no device has that name, so this instance can take it. */
        if (!dos_open(instance_name, &h)) return 1;
        dos_close(h);
        char* dollar = &instance_name[len - 1];
        if (dollar[-1] >= '0' && dollar[-1] <= '8') {
            ++dollar[-1];
        } else {
            dollar[0] = '1';
            dollar[1] = '$';
            dollar[2] = 0;
            ++len;
        }
    }
    return 0;
}

/* Runs only after every check in init_early has passed. Entry points are built from the current
   segment and their near offsets. */
static void fill_far_pointers(struct adapter* a) {
    uint16_t seg = cur_seg();
    common_chars.module_ds = seg;
    common_chars.system_request = far_make(seg, near(system_request_entry));
    common_chars.specific_chars = far_of(&mac_chars);
    common_chars.specific_status = far_of(&mac_status.status);
    common_chars.upper_dispatch = far_of(&upper_dispatch);
    upper_dispatch.back = far_of(&common_chars);
    upper_dispatch.general_requests = far_make(seg, near(general_requests_entry));
    upper_dispatch.transmit_chain = far_make(seg, near(transmit_chain_entry));
    upper_dispatch.transfer_data = far_make(seg, near(transfer_data_entry));
    upper_dispatch.receive_release = far_make(seg, near(receive_release_entry));
    upper_dispatch.indication_on = far_make(seg, near(indication_on_entry));
    upper_dispatch.indication_off = far_make(seg, near(indication_off_entry));
    mac_chars.multicast_list = far_of(&multicast_list);
    mac_chars.description = far_of(adapter_description);
    mac_status.status.media_stats = far_of(&media_stats);
    mac_status.info_pointer = far_of(a->info_signature);
    a->info.multicast_list = far_of(a->mc);
    a->info.refresh_entry = far_make(seg, near(refresh_entry));
}

/* The order matters: PCI discovery runs before PROTOCOL.INI is parsed, and the record is chosen
   after parsing, since parse_protocol_ini may set info.slot. */
uint16_t init_early(struct adapter* a, uint16_t* protman) {
    set_defaults(a);
    prepare_info_block(a);
    dos_write("QivB/QivA PCI Adapters");
    dos_write(" DOS NDIS 2.0.1 Driver Version:0.43\r\n");
    dos_write("Copyright Tarnis. All rights reserved.\r\n");

    if (!find_instance_name()) {
        dos_write("***  There are too many driver instances, only 8 are allowed.\r\n");
        return 1;
    }
    for (uint8_t i = 0; i < 8; ++i) device_header.name[i] = instance_name[i] ? instance_name[i] : ' ';

    pci_discover(a);

    if (!dos_open("PROTMAN$", protman)) {
        dos_write("***  Protocol Manager file could not be opened.\r\n");
        return 1;
    }
    struct protman_request r;
    near_set(&r, 0, sizeof r);
    r.opcode = 1;
    /* Opcode 1 asks the protocol manager for the configuration image. pointer1 is handed to
       parse_protocol_ini, and word1 is checked as a version of at least 1. */
    if (!protman_request(*protman, &r)) {
        dos_write("***  Error getting PROTOCOL.INI information.\r\n");
        return 2;
    }
    if (r.status != 0) {
        dos_write("***  Corrupted PROTOCOL.INI information.\r\n");
        return 2;
    }
    if (r.word1 < 1) {
        dos_write("***  Incorrect Protocol Manager Version.\r\n");
        return 2;
    }
    if (parse_protocol_ini(a, r.pointer1)) return 2;

    /* When no matching PCI function was found, the return is 2 with no message. */
    if (!record_count) return 2;
    uint8_t s = a->info.slot;
    /* A slot from 1 to record_count picks that record; 0 or an out-of-range slot falls back to the
       first, so slot 3 with two records uses records[0]. */
    struct pci_record* rec = &records[s >= 1 && s <= record_count ? s - 1 : 0];
    a->info.irq = rec->irq;
    a->info.io_base = rec->io_base;
    a->info.memory_base = rec->memory_base;
    a->info.subsystem_vendor = rec->subsystem_vendor;
    a->info.subsystem_id = rec->subsystem_id;
    a->info.revision = rec->revision;
    a->info.address_source = rec->address_source;
    /* The high byte of bdf is the bus and the low byte the device/function. */
    a->pci_bus = (uint8_t)(rec->bdf >> 8);
    a->pci_devfn = (uint8_t)rec->bdf;

    if (dos_major() >= 5) {
        /* This is the paragraph just past init_stack_top. For example, segment 0xFF00 with offset
           0x1000 gives 0xFF00 + 0x100 = 0x10000, which is over 0xFFFF, so initialisation fails. */
        uint32_t paragraph = (uint32_t)cur_seg() + ((uint32_t)near(init_stack_top) + 15) / 16;
        if (paragraph > 0xFFFFul) {
            dos_write("***  Not enough high memory for this driver\r\n");
            return 2;
        }
    }
    /* A zero io_base means the chosen record had no I/O BAR, for example a memory BAR only. */
    if (a->info.io_base == 0) {
        dos_write(" *** Adapter for ");
        dos_write(instance_name);
        dos_write(" driver not found in the system.\r\n");
        return 2;
    }
    fill_far_pointers(a);
    return 0;
}
