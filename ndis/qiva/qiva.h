/* The driver's one record and what every source file of the driver shares. 16-bit real-mode C:
 * CS = DS = ES = SS = the driver's segment whenever C code runs; anything outside the segment is
 * reached through the far accessors of the run-time (ndis/rm16/rm16.h). */
#ifndef QIVA_H
#define QIVA_H

#include <stdint.h>

#include "chip/qiv.h"
#include "ndis/rm16/rm16.h"
#include "standards/dos.h"
#include "standards/ndis2.h"

/* ---------------------------------------------------------------- memory helpers of the driver */

/* n bytes from src to dst: single bytes up to dst's next 4-byte boundary, then 32-bit moves,
 * then the bytes left. */
void far_copy(farptr dst, farptr src, uint16_t n) __attribute__((regparm(3)));
/* Plain byte fill and copy of n bytes between addresses in the driver's segment. */
void near_set(void* dst, uint8_t v, uint16_t n);
void near_copy(void* dst, const void* src, uint16_t n);

/* ---------------------------------------------------------------- media: the codes are QIV_MEDIA_* */

#define DUPLEX_HALF 3
/* Duplex codes as stored in the adapter's duplex field, which Bind copies into the information
   block. */
#define DUPLEX_FULL 4

#define LINK_DOWN 0
#define LINK_UP 1
#define LINK_UNKNOWN 2

/* ---------------------------------------------------------------- driver flags */

#define DF_INITIALISED 0x0002u
/* DF_INITIALISED is set only at the end of a successful driver_init. */
#define DF_IC_OWED 0x0004u
#define DF_IN_IC 0x0008u
#define DF_INT_PENDING 0x0020u
/* Set by ResetMAC, so a reset already under way is not started again. */
#define DF_RESET_PENDING 0x0040u
#define DF_TD_CALLED 0x0200u
#define DF_IN_TIMER 0x0400u
#define DF_IN_ISR 0x0800u
#define DF_PASS_ON 0x1000u
/* Set when the link check is armed, tested by timer_tick, and cleared when its countdown reaches
   0. */
#define DF_TIMER_ARMED 0x2000u

/* ---------------------------------------------------------------- the information block */

struct info_block { /* 228 bytes, read by DOS INPUT and by outside readers */
    uint8_t major, minor;
    uint16_t length;
    char description[32];
    char version[4];
    /* Offset part of the break address, set by driver_init once the layout is done. */
    uint16_t resident_end;
    uint16_t zero_2a;
    uint16_t four_2c;
    char ndis_version[6];
    uint8_t permanent_address[6];
    uint8_t current_address[6];
    uint16_t reserved_40;
    /* Kept equal to the adapter's mc_count by the multicast requests. */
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
    /* rx_ok and tx_ok are the totals UpdateStatistics reports, measured from the baselines set by
       ClearStatistics. */
    uint32_t rx_ok;
    uint8_t reserved_88[0x24];
    uint32_t tx_ok;
    uint8_t reserved_b0[0x2C];
    uint32_t tx_refused;
    uint32_t reserved_e0;
} PACKED;
/* The size and offsets are pinned because outside readers depend on them. Any change to a field
   before these offsets fails the build. */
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
/* A transmit buffer is 1528 bytes at 4-byte alignment. A receive slot takes 1536 bytes, so up to 7
   bytes of alignment skip still leave RX_BUF_SIZE usable. At 16 slots each, 16 × 1528 + 16 × 1536
   = 49024 bytes, which fits the one-segment buffer block. */
#define TX_BUF_SIZE 1528u
#define RX_BUF_ALLOC 1536u
#define RX_BUF_SIZE 1528u
/* A 16-byte header plus 16 fragments of 8 bytes each, as the asserts below check. */
#define REQ_BLOCK_SIZE 144u
/* Immediate-data bytes reserved per transmit slot. */
#define IMM_SLOT_SIZE 64u

/* A transmit request block: the fragments of one frame, on the free list while unused. The pool
 * lies in the driver's segment. */
struct req_block {
    /* Link of the free list that free_head and free_tail delimit. */
    farptr next;
    uint16_t handle;
    uint16_t protocol;
    uint32_t reserved;
    uint32_t length; /* bit 30: continued in the next block */
    struct {
        uint32_t length;
        farptr pointer;
    } PACKED fragments[16];
} PACKED;
_Static_assert(sizeof(struct req_block) == REQ_BLOCK_SIZE, "transmit request block size");
_Static_assert(__builtin_offsetof(struct req_block, length) == 0x0C, "request block length");
_Static_assert(__builtin_offsetof(struct req_block, fragments) == 0x10, "request block fragments");

struct phy_entry {
    uint16_t address;
    uint32_t media;
    uint16_t id1, id2;
    uint16_t kind;
} PACKED;

struct mc_entry {
    uint8_t address[6];
    /* Nonzero marks an entry the controller should use. It is set by the list rebuild and by
       SetPacketFilter. */
    uint16_t enable;
} PACKED;

struct adapter {
    uint32_t option_flags;
    /* The configured queue lengths. 0 keeps the ring size already set, and only 4 to MAX_SLOTS are
       accepted (ring_setting at initialisation). */
    uint8_t tx_queue_setting;
    uint8_t tx_ring_size;
    uint8_t rx_queue_setting;
    uint8_t rx_ring_size;
    uint8_t tx_free;
    uint16_t max_frame;
    /* Set to 64 at Bind; SetLookAhead can only raise it, up to 256. */
    uint16_t lookahead;
    uint16_t ids[4][2]; /* device, vendor */
    uint32_t media_mask;
    /* Must lie directly before info. The block is packed, so nothing pads between them. */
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
    /* The driver's copy of the interrupt mask. receive_interrupts sets and clears bits in it. */
    uint32_t int_mask;
    uint32_t selected_media;
    uint8_t media_select; /* the PROTOCOL.INI choice, used at bind and by the link tick */
    uint16_t flags;
    /* Ticks left before timer_tick runs link_tick. */
    uint8_t timer_countdown;
    uint32_t rx_missed;   /* times the controller found no receive descriptor free (frames lost) */
    /* the dynamic area, in the segment */
    uint16_t tx_slot_info, rx_slot_info, req_blocks, imm_slots, imm_next, imm_end;
    /* Each ring holds one descriptor more than its slot count, and its physical start is 16-byte
       aligned. */
    uint16_t tx_ring, rx_ring;
    uint32_t tx_ring_phys, rx_ring_phys;
    farptr free_head, free_tail;
    /* The end of the in-segment allocations, kept from initialisation. */
    uint16_t dynamic_end;
    /* the buffers, in a block of their own behind the segment's dynamic area */
    farptr tx_buf[MAX_SLOTS], rx_buf[MAX_SLOTS];
    uint32_t tx_buf_phys[MAX_SLOTS], rx_buf_phys[MAX_SLOTS];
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
    /* On an initialisation failure, attributes are zeroed and the first two name bytes blanked
       before DOS gets the answer. */
    uint16_t attributes;
    uint16_t strategy;
    uint16_t interrupt;
    char name[8];
} PACKED;
_Static_assert(sizeof(struct device_header) == DOS_DEV_HEADER_SIZE, "device header size");
_Static_assert(__builtin_offsetof(struct device_header, attributes) == DOS_DEV_ATTRIBUTES, "device header attributes");
_Static_assert(__builtin_offsetof(struct device_header, strategy) == DOS_DEV_STRATEGY, "device header strategy");
_Static_assert(__builtin_offsetof(struct device_header, interrupt) == DOS_DEV_INTERRUPT, "device header interrupt");
_Static_assert(__builtin_offsetof(struct device_header, name) == DOS_DEV_NAME, "device header name");
extern struct device_header device_header;

/* ---------------------------------------------------------------- NDIS tables */

struct common_chars {
    /* Registered with the protocol manager at initialisation and handed to the protocol at Bind. */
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
/* Fails the build, naming type and field, when a field is not at the offset the standard table
   gives. */
#define OFFSET_IS(type, field, offset) _Static_assert(__builtin_offsetof(struct type, field) == (offset), #type "." #field)
_Static_assert(sizeof(struct common_chars) == NDIS_CC_TABLE_SIZE, "common characteristics size");
OFFSET_IS(common_chars, ndis_major, NDIS_CC_NDIS_MAJOR);
OFFSET_IS(common_chars, module_major, NDIS_CC_MODULE_MAJOR);
OFFSET_IS(common_chars, function_flags, NDIS_CC_FUNCTION_FLAGS);
OFFSET_IS(common_chars, module_name, NDIS_CC_MODULE_NAME);
OFFSET_IS(common_chars, upper_level, NDIS_CC_UPPER_LEVEL);
OFFSET_IS(common_chars, lower_type, NDIS_CC_LOWER_TYPE);
OFFSET_IS(common_chars, module_id, NDIS_CC_MODULE_ID);
OFFSET_IS(common_chars, module_ds, NDIS_CC_MODULE_DS);
OFFSET_IS(common_chars, system_request, NDIS_CC_SYSTEM_REQUEST);
OFFSET_IS(common_chars, specific_chars, NDIS_CC_SPECIFIC_CHARS);
OFFSET_IS(common_chars, specific_status, NDIS_CC_SPECIFIC_STATUS);
OFFSET_IS(common_chars, upper_dispatch, NDIS_CC_UPPER_DISPATCH);
OFFSET_IS(common_chars, lower_dispatch, NDIS_CC_LOWER_DISPATCH);
OFFSET_IS(common_chars, reserved_38, NDIS_CC_RESERVED_38);

/* Bind fills in the interrupt level, the addresses, the link speed and the transmit figures. */
struct mac_chars {
    uint16_t size;
    char type_name[16];
    uint16_t address_length;
    uint8_t permanent_address[16];
    /* SetStationAddress writes here, and OpenAdapter copies it to the information block and the
       controller. */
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
_Static_assert(sizeof(struct mac_chars) == NDIS_SSC_TABLE_SIZE, "service-specific characteristics size");
OFFSET_IS(mac_chars, type_name, NDIS_SSC_TYPE_NAME);
OFFSET_IS(mac_chars, address_length, NDIS_SSC_ADDRESS_LENGTH);
OFFSET_IS(mac_chars, permanent_address, NDIS_SSC_PERMANENT_ADDRESS);
OFFSET_IS(mac_chars, current_address, NDIS_SSC_CURRENT_ADDRESS);
OFFSET_IS(mac_chars, functional_address, NDIS_SSC_FUNCTIONAL_ADDRESS);
OFFSET_IS(mac_chars, multicast_list, NDIS_SSC_MULTICAST_LIST);
OFFSET_IS(mac_chars, link_speed, NDIS_SSC_LINK_SPEED);
OFFSET_IS(mac_chars, service_flags, NDIS_SSC_SERVICE_FLAGS);
OFFSET_IS(mac_chars, max_frame, NDIS_SSC_MAX_FRAME);
OFFSET_IS(mac_chars, tx_capacity, NDIS_SSC_TX_CAPACITY);
OFFSET_IS(mac_chars, tx_block, NDIS_SSC_TX_BLOCK);
OFFSET_IS(mac_chars, rx_capacity, NDIS_SSC_RX_CAPACITY);
OFFSET_IS(mac_chars, rx_block, NDIS_SSC_RX_BLOCK);
OFFSET_IS(mac_chars, vendor_code, NDIS_SSC_VENDOR_CODE);
OFFSET_IS(mac_chars, vendor_adapter, NDIS_SSC_VENDOR_ADAPTER);
OFFSET_IS(mac_chars, description, NDIS_SSC_DESCRIPTION);
OFFSET_IS(mac_chars, interrupt_level, NDIS_SSC_INTERRUPT_LEVEL);
OFFSET_IS(mac_chars, tx_queue_depth, NDIS_SSC_TX_QUEUE_DEPTH);
OFFSET_IS(mac_chars, max_data_blocks, NDIS_SSC_MAX_DATA_BLOCKS);
OFFSET_IS(mac_chars, reserved_60, NDIS_SSC_RESERVED_60);

struct mac_status {
    uint16_t size;
    uint32_t last_diag;
    uint32_t mac_status;
    uint16_t packet_filter;
    farptr media_stats;
    uint32_t last_clear;
    uint32_t fields[NDIS_SSS_STATISTICS_COUNT];
} PACKED;
_Static_assert(sizeof(struct mac_status) == NDIS_SSS_TABLE_SIZE, "service-specific status size");
OFFSET_IS(mac_status, last_diag, NDIS_SSS_LAST_DIAGNOSTICS);
OFFSET_IS(mac_status, mac_status, NDIS_SSS_MAC_STATUS);
OFFSET_IS(mac_status, packet_filter, NDIS_SSS_PACKET_FILTER);
OFFSET_IS(mac_status, media_stats, NDIS_SSS_MEDIA_STATISTICS);
OFFSET_IS(mac_status, last_clear, NDIS_SSS_LAST_CLEAR);
OFFSET_IS(mac_status, fields, NDIS_SSS_FRAMES_RECEIVED);
/* fields[] indexes */
#define STATUS_FIELD(offset) (((offset) - NDIS_SSS_FRAMES_RECEIVED) / 4)
#define STATUS_RX_TOTAL STATUS_FIELD(NDIS_SSS_FRAMES_RECEIVED)
#define STATUS_TX_TOTAL STATUS_FIELD(NDIS_SSS_FRAMES_TRANSMITTED)
#define STATUS_NO_BUFFER STATUS_FIELD(NDIS_SSS_FRAMES_NO_BUFFER)

#define MAC_STATUS_OPERATIONAL NDIS_MAC_OPERATIONAL
#define MAC_STATUS_BOUND NDIS_MAC_BOUND
#define MAC_STATUS_OPEN NDIS_MAC_OPEN

struct multicast_list {
    uint16_t max;
    uint16_t count;
    /* Each entry is 16 bytes wide, but only the first 6 bytes are compared or copied to the
       controller. count runs from 0 to 8. */
    uint8_t entries[8][16];
} PACKED;

struct upper_dispatch {
    farptr back;
    farptr general_requests, transmit_chain, transfer_data, receive_release, indication_on, indication_off;
} PACKED;
_Static_assert(sizeof(struct upper_dispatch) == NDIS_UD_TABLE_SIZE, "upper dispatch size");
OFFSET_IS(upper_dispatch, general_requests, NDIS_UD_GENERAL_REQUESTS);
OFFSET_IS(upper_dispatch, transmit_chain, NDIS_UD_TRANSMIT_CHAIN);
OFFSET_IS(upper_dispatch, transfer_data, NDIS_UD_TRANSFER_DATA);
OFFSET_IS(upper_dispatch, receive_release, NDIS_UD_RECEIVE_RELEASE);
OFFSET_IS(upper_dispatch, indication_on, NDIS_UD_INDICATION_ON);
OFFSET_IS(upper_dispatch, indication_off, NDIS_UD_INDICATION_OFF);

struct media_stats {
    uint16_t size;
    uint16_t version;
    uint32_t counters[15];
} PACKED;
_Static_assert(sizeof(struct media_stats) == 64, "media statistics size");

/* The status table with the pointer that lies directly behind it. */
struct status_and_pointer {
    /* Packed, so info_pointer directly follows the status table. */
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
/* The vectors replaced at Bind. */
extern farptr old_timer_vector, old_irq_vector;

/* ---------------------------------------------------------------- operations */

/* resident.c */
void dos_write(const char* text);

/* One nestable interrupt-disable: the first entry saves the flag, the last leave restores it. */
extern uint16_t critical_depth, critical_flags;
/* The interrupt flag is saved only on the outermost enter. For example, enter, enter, leave, leave
   restores once, on the second leave, to the state before the first enter. */
INLINE void critical_enter(struct adapter* a) {
    (void)a;
    uint16_t f = irq_save();
    if (critical_depth++ == 0) critical_flags = f;
}
INLINE void critical_leave(struct adapter* a) {
    (void)a;
    /* A leave with no matching enter does nothing. */
    if (critical_depth && --critical_depth == 0) irq_restore(critical_flags);
}

/* The controller's registers: 32-bit port I/O at the I/O base. */
INLINE uint32_t reg_read(struct adapter* a, uint16_t reg) { return inl((uint16_t)(a->info.io_base + reg)); }
INLINE void reg_write(struct adapter* a, uint16_t reg, uint32_t v) { outl((uint16_t)(a->info.io_base + reg), v); }

/* hw.c */
void wait_units(uint16_t n);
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
/* Number of registers reset_hold saves into the caller's array and reset_release puts back. */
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
