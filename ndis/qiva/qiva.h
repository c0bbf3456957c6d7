/* The driver's one record and what every source file of the driver shares. 16-bit real-mode C:
 * CS = DS = ES = SS = the driver's segment whenever C code runs; anything outside the segment is
 * reached through the far accessors below. */
#ifndef QIVA_H
#define QIVA_H

#include <stdint.h>

#include "chip/qiv.h"

#define PACKED __attribute__((packed))

typedef uint32_t farptr; /* segment << 16 | offset */

/* ---------------------------------------------------------------- far memory, ports, flags */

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

static inline uint8_t fpeek8(farptr p) {
    uint8_t v;
    __asm__ volatile("pushw %%es\n\tmovw %1, %%es\n\tmovb %%es:(%2), %0\n\tpopw %%es"
                     : "=q"(v) : "r"(fp_seg(p)), "b"((uint32_t)fp_off(p)) : "memory");
    return v;
}
static inline uint16_t fpeek16(farptr p) {
    uint16_t v;
    __asm__ volatile("pushw %%es\n\tmovw %1, %%es\n\tmovw %%es:(%2), %0\n\tpopw %%es"
                     : "=r"(v) : "r"(fp_seg(p)), "b"((uint32_t)fp_off(p)) : "memory");
    return v;
}
static inline uint32_t fpeek32(farptr p) {
    uint32_t v;
    __asm__ volatile("pushw %%es\n\tmovw %1, %%es\n\tmovl %%es:(%2), %0\n\tpopw %%es"
                     : "=r"(v) : "r"(fp_seg(p)), "b"((uint32_t)fp_off(p)) : "memory");
    return v;
}
static inline void fpoke8(farptr p, uint8_t v) {
    __asm__ volatile("pushw %%es\n\tmovw %0, %%es\n\tmovb %2, %%es:(%1)\n\tpopw %%es"
                     : : "r"(fp_seg(p)), "b"((uint32_t)fp_off(p)), "q"(v) : "memory");
}
static inline void fpoke16(farptr p, uint16_t v) {
    __asm__ volatile("pushw %%es\n\tmovw %0, %%es\n\tmovw %2, %%es:(%1)\n\tpopw %%es"
                     : : "r"(fp_seg(p)), "b"((uint32_t)fp_off(p)), "r"(v) : "memory");
}
static inline void fpoke32(farptr p, uint32_t v) {
    __asm__ volatile("pushw %%es\n\tmovw %0, %%es\n\tmovl %2, %%es:(%1)\n\tpopw %%es"
                     : : "r"(fp_seg(p)), "b"((uint32_t)fp_off(p)), "r"(v) : "memory");
}
/* n bytes from src to dst, 32-bit moves with a 16-bit and an 8-bit tail. */
void far_copy(farptr dst, farptr src, uint16_t n);
void near_set(void* dst, uint8_t v, uint16_t n);
void near_copy(void* dst, const void* src, uint16_t n);

static inline void outb(uint16_t port, uint8_t v) { __asm__ volatile("outb %0, %w1" : : "a"(v), "Nd"(port)); }
static inline void outw(uint16_t port, uint16_t v) { __asm__ volatile("outw %0, %w1" : : "a"(v), "Nd"(port)); }
static inline void outl(uint16_t port, uint32_t v) { __asm__ volatile("outl %0, %w1" : : "a"(v), "Nd"(port)); }
static inline uint8_t inb(uint16_t port) {
    uint8_t v;
    __asm__ volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
static inline uint32_t inl(uint16_t port) {
    uint32_t v;
    __asm__ volatile("inl %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

/* The interrupt flag: save and disable, restore, enable, disable. */
static inline uint16_t irq_save(void) {
    uint16_t f;
    __asm__ volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(f) : : "memory");
    return f;
}
static inline void irq_restore(uint16_t f) { __asm__ volatile("pushw %0\n\tpopfw" : : "r"(f) : "memory", "cc"); }
static inline void irq_on(void) { __asm__ volatile("sti" : : : "memory"); }
static inline void irq_off(void) { __asm__ volatile("cli" : : : "memory"); }

/* ---------------------------------------------------------------- NDIS status codes */

#define NDIS_SUCCESS 0x0000u
#define NDIS_REQUEST_QUEUED 0x0002u
#define NDIS_OUT_OF_RESOURCE 0x0006u
#define NDIS_INVALID_PARAMETER 0x0007u
#define NDIS_INVALID_FUNCTION 0x0008u
#define NDIS_NOT_SUPPORTED 0x0009u
#define NDIS_GENERAL_FAILURE 0x00FFu

/* ---------------------------------------------------------------- media: the codes are QIV_MEDIA_* */

#define DUPLEX_HALF 3
#define DUPLEX_FULL 4

#define LINK_DOWN 0
#define LINK_UP 1
#define LINK_UNKNOWN 2

/* ---------------------------------------------------------------- driver flags */

#define DF_INITIALISED 0x0002u
#define DF_IC_OWED 0x0004u
#define DF_IN_IC 0x0008u
#define DF_INT_PENDING 0x0020u
#define DF_RESET_PENDING 0x0040u
#define DF_TD_CALLED 0x0200u
#define DF_IN_TIMER 0x0400u
#define DF_IN_ISR 0x0800u
#define DF_PASS_ON 0x1000u
#define DF_TIMER_ARMED 0x2000u

/* ---------------------------------------------------------------- the information block */

struct info_block { /* 228 bytes, read by DOS INPUT and by outside readers */
    uint8_t major, minor;
    uint16_t length;
    char description[32];
    char version[4];
    uint16_t resident_end;
    uint16_t zero_2a;
    uint16_t four_2c;
    char ndis_version[6];
    uint8_t permanent_address[6];
    uint8_t current_address[6];
    uint16_t reserved_40;
    uint16_t multicast_count;
    farptr multicast_list;
    uint8_t duplex;
    uint8_t four_49;
    uint16_t speed;
    uint8_t three_4c;
    uint8_t reserved_4d[0x13];
    uint16_t device_id;
    uint16_t subsystem_vendor;
    uint16_t subsystem_id;
    uint16_t io_base;
    uint16_t word_68;
    uint8_t irq;
    uint8_t reserved_6b[2];
    uint8_t address_source;
    uint16_t rgmii;
    uint8_t reserved_70;
    uint8_t slot;
    uint32_t memory_base;
    farptr refresh_entry;
    uint16_t reserved_7a;
    uint16_t last_phy_status;
    uint8_t link_state;
    uint8_t revision;
    uint32_t reserved_80;
    uint32_t rx_ok;
    uint8_t reserved_88[0x24];
    uint32_t tx_ok;
    uint8_t reserved_b0[0x2C];
    uint32_t tx_refused;
    uint32_t reserved_e0;
} PACKED;
_Static_assert(sizeof(struct info_block) == 228, "information block size");
_Static_assert(__builtin_offsetof(struct info_block, permanent_address) == 0x34, "info 0x34");
_Static_assert(__builtin_offsetof(struct info_block, device_id) == 0x60, "info 0x60");
_Static_assert(__builtin_offsetof(struct info_block, address_source) == 0x6D, "info 0x6D");
_Static_assert(__builtin_offsetof(struct info_block, slot) == 0x71, "info 0x71");
_Static_assert(__builtin_offsetof(struct info_block, last_phy_status) == 0x7C, "info 0x7C");
_Static_assert(__builtin_offsetof(struct info_block, rx_ok) == 0x84, "info 0x84");
_Static_assert(__builtin_offsetof(struct info_block, tx_ok) == 0xAC, "info 0xAC");
_Static_assert(__builtin_offsetof(struct info_block, tx_refused) == 0xDC, "info 0xDC");

/* ---------------------------------------------------------------- the adapter context */

#define MAX_SLOTS 16
#define MAX_PHYS 2
#define TX_BUF_SIZE 1528u
#define RX_BUF_ALLOC 1536u
#define RX_BUF_SIZE 1528u
#define REQ_BLOCK_SIZE 144u
#define IMM_SLOT_SIZE 64u

struct phy_entry {
    uint16_t address;
    uint32_t media;
    uint16_t id1, id2;
    uint16_t kind;
} PACKED;

struct mc_entry {
    uint8_t address[6];
    uint16_t enable;
} PACKED;

struct adapter {
    uint32_t option_flags;
    uint8_t tx_queue_setting;
    uint8_t tx_ring_size;
    uint8_t rx_queue_setting;
    uint8_t rx_ring_size;
    uint8_t tx_free;
    uint16_t max_frame;
    uint16_t lookahead;
    uint16_t ids[4][2]; /* device, vendor */
    uint32_t media_mask;
    char info_signature[8]; /* "SNMPSTK$", directly before the block */
    struct info_block info;
    uint8_t duplex;
    uint16_t speed;
    uint16_t autoneg;
    uint32_t ticks_without_rx;
    uint8_t tx_next, tx_done, rx_index;
    uint8_t phy_count;
    struct phy_entry phys[MAX_PHYS];
    uint8_t current_phy;
    uint32_t pending_status;
    uint32_t int_mask;
    uint32_t selected_media;
    uint8_t media_select; /* the PROTOCOL.INI choice, used at bind and by the link tick */
    uint16_t flags;
    uint8_t timer_countdown;
    /* the dynamic area */
    uint16_t tx_slot_info, rx_slot_info, req_blocks, imm_slots, imm_next;
    uint16_t tx_ring, rx_ring;
    uint32_t tx_ring_phys, rx_ring_phys;
    uint16_t tx_buf[MAX_SLOTS], rx_buf[MAX_SLOTS];
    uint32_t tx_buf_phys[MAX_SLOTS], rx_buf_phys[MAX_SLOTS];
    farptr free_head, free_tail;
    uint16_t dynamic_end;
    /* the controller's copy of the multicast list */
    uint16_t mc_count;
    struct mc_entry mc[8];
    uint8_t pci_bus, pci_devfn;
};

extern struct adapter adapter;
extern char instance_name[9];

/* Device header, at offset 0 of the image. */
struct device_header {
    farptr next;
    uint16_t attributes;
    uint16_t strategy;
    uint16_t interrupt;
    char name[8];
} PACKED;
extern struct device_header device_header;

/* ---------------------------------------------------------------- NDIS tables */

struct common_chars {
    uint16_t size;
    uint8_t ndis_major, ndis_minor;
    uint16_t reserved_04;
    uint8_t module_major, module_minor;
    uint32_t function_flags;
    char module_name[16];
    uint8_t upper_level, upper_type, lower_level, lower_type;
    uint16_t module_id;
    uint16_t module_ds;
    farptr system_request;
    farptr specific_chars;
    farptr specific_status;
    farptr upper_dispatch;
    farptr lower_dispatch;
    uint8_t reserved_38[8];
} PACKED;
_Static_assert(sizeof(struct common_chars) == 64, "common characteristics size");

struct mac_chars {
    uint16_t size;
    char type_name[16];
    uint16_t address_length;
    uint8_t permanent_address[16];
    uint8_t current_address[16];
    uint32_t functional_address;
    farptr multicast_list;
    uint32_t link_speed;
    uint32_t service_flags;
    uint16_t max_frame;
    uint32_t tx_capacity;
    uint16_t tx_block;
    uint32_t rx_capacity;
    uint16_t rx_block;
    uint8_t vendor_code[3];
    uint8_t vendor_adapter;
    farptr description;
    uint16_t interrupt_level;
    uint16_t tx_queue_depth;
    uint16_t max_data_blocks;
    uint32_t reserved_60;
} PACKED;
_Static_assert(sizeof(struct mac_chars) == 100, "service-specific characteristics size");

struct mac_status {
    uint16_t size;
    uint32_t last_diag;
    uint32_t mac_status;
    uint16_t packet_filter;
    farptr media_stats;
    uint32_t last_clear;
    uint32_t fields[20]; /* 0x14 .. 0x60 */
} PACKED;
_Static_assert(sizeof(struct mac_status) == 100, "service-specific status size");
#define STATUS_RX_TOTAL 0 /* fields[] index of offset 0x14 */
#define STATUS_TX_TOTAL 12 /* 0x44 */

#define MAC_STATUS_OPERATIONAL 0x07ul
#define MAC_STATUS_BOUND 0x08ul
#define MAC_STATUS_OPEN 0x10ul

struct multicast_list {
    uint16_t max;
    uint16_t count;
    uint8_t entries[8][16];
} PACKED;

struct upper_dispatch {
    farptr back;
    farptr general_requests, transmit_chain, transfer_data, receive_release, indication_on, indication_off;
} PACKED;

struct media_stats {
    uint16_t size;
    uint16_t version;
    uint32_t counters[15];
} PACKED;
_Static_assert(sizeof(struct media_stats) == 64, "media statistics size");

/* The status table with the pointer that lies directly behind it. */
struct status_and_pointer {
    struct mac_status status;
    farptr info_pointer;
} PACKED;

extern struct common_chars common_chars;
extern struct mac_chars mac_chars;
extern struct status_and_pointer mac_status;
extern struct multicast_list multicast_list;
extern struct upper_dispatch upper_dispatch;
extern struct media_stats media_stats;
extern const char adapter_description[];

/* Entry points in assembly (offsets in the segment). */
extern char system_request_entry[], general_requests_entry[], transmit_chain_entry[], transfer_data_entry[],
    receive_release_entry[], indication_on_entry[], indication_off_entry[], refresh_entry[], timer_entry[],
    irq_entry[];
extern farptr old_timer_vector, old_irq_vector;

/* ---------------------------------------------------------------- operations */

/* resident.c */
void dos_write(const char* text);
void critical_enter(struct adapter* a);
void critical_leave(struct adapter* a);

/* hw.c */
void wait_units(uint16_t n);
uint32_t reg_read(struct adapter* a, uint16_t reg);
void reg_write(struct adapter* a, uint16_t reg, uint32_t v);
uint16_t mii_read(struct adapter* a, uint8_t phy, uint8_t reg);
void mii_write(struct adapter* a, uint8_t phy, uint8_t reg, uint16_t v);
uint16_t eeprom_read(struct adapter* a, uint8_t addr);
void soft_reset_pulse(struct adapter* a, uint16_t wait);
void ring_reset_tx(struct adapter* a);
void ring_reset_rx(struct adapter* a);
void start_tx_rx(struct adapter* a);
int claim_interrupt(struct adapter* a);
void restore_int_mask(struct adapter* a);
int hw_final_init(struct adapter* a);
uint16_t hw_start_at_bind(struct adapter* a);
void hw_start_adapter(struct adapter* a);
#define HELD_REGISTERS 5
void reset_hold(struct adapter* a, uint32_t* held);
void reset_release(struct adapter* a, uint32_t* held, int tx_waiting);
void program_station_address(struct adapter* a, const uint8_t* address);
void program_hash_filter(struct adapter* a);
unsigned hash_index(const uint8_t* address);
uint16_t configure_media(struct adapter* a, uint32_t media);
void link_tick(struct adapter* a, uint32_t media);
void arm_timer(struct adapter* a, uint16_t ms);

/* init_late.c (the initialisation code that runs while the dynamic area is laid out) */
void driver_init(farptr request);

#endif
