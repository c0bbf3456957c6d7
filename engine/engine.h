// The diagnostic engine that diag, pelto and morvo are built from: adapter discovery and media
// selection, the polled packet engine, the loopback step, the register self-tests, the result files
// and the start-up the three programs share.
//
// All state of one program run lives in an Engine record, passed first to every operation. Register
// accesses always use the current adapter selection (Engine::cur), never an adapter record's own
// copy of its I/O base: a program selects an adapter before it works on its record.
#pragma once

#include <cstdint>
#include <functional>

#include "chip/qiv.h"
#include "chip/qiv_phy.h"
#include "platform/platform.h"

namespace qiv::engine {

using platform::Platform;

inline constexpr unsigned max_adapters = 4;
inline constexpr unsigned max_phys = 2;
inline constexpr unsigned ring_size = QIV_RING_ENTRIES;
inline constexpr uint16_t buffer_size = QIV_RX_BUFFER_SIZE;  // one frame buffer, transmit or receive
inline constexpr uint16_t pattern_size = 4542;         // the pattern buffer the programs allocate
inline constexpr uint16_t pattern_fill = 1514;         // bytes 0..1513 hold (index mod 256)
inline constexpr uint16_t tx_block_size = 28;          // transmit control block
inline constexpr uint16_t rx_block_size = 24;          // receive control block (16 bytes used)
inline constexpr uint32_t default_region_limit = 32768;

// set_media / restart_with_media modes: the media codes of the chip description.
inline constexpr uint32_t media_auto = QIV_MEDIA_AUTO;
inline constexpr uint32_t media_10_half = QIV_MEDIA_10_HALF;
inline constexpr uint32_t media_10_full = QIV_MEDIA_10_FULL;
inline constexpr uint32_t media_100_half = QIV_MEDIA_100_HALF;
inline constexpr uint32_t media_100_full = QIV_MEDIA_100_FULL;
inline constexpr uint32_t media_1000_full = QIV_MEDIA_1000_FULL;
inline constexpr uint32_t media_forced_1000_loop = QIV_MEDIA_FORCED_1000_LOOP;  // restart_with_media only

inline constexpr uint8_t duplex_half = 3;
inline constexpr uint8_t duplex_full = 4;

// Results.
inline constexpr int err_no_dma = 5;    // alloc_dma: a ring, control block array or buffer region
inline constexpr int err_no_phy = 7;    // probe_adapter: no PHY on addresses 0..31
inline constexpr int err_no_link = 3;   // set_media
inline constexpr int exit_log_set = 99; // start-up: a log file cannot be created
inline constexpr int exit_open_failed = 3;

// send_and_receive / rx_poll / tx_done flags.
inline constexpr uint32_t flag_tx_done = 0x001;
inline constexpr uint32_t flag_rx_good = 0x002;
inline constexpr uint32_t flag_tx_pending = 0x010;
inline constexpr uint32_t flag_rx_error = 0x040;
inline constexpr uint32_t flag_rx_differs = 0x100;

// ---------------------------------------------------------------- records

// One controller found by the scan, in scan order.
struct AdapterEntry {
    uint16_t io_base = 0;
    uint16_t device = 0;
    uint16_t vendor = 0;
    uint16_t pci_address = 0;  // (bus << 8) | (device << 3) | function
    uint16_t irq = 0;
    uint16_t revision = 0;
};

// The selection every register access uses.
struct CurrentAdapter {
    uint16_t io_base = 0;
    uint16_t pci_address = 0;
    uint16_t irq = 0;
    uint8_t revision = 0;
};

struct PhyEntry {
    uint16_t address = 0;
    uint16_t id1 = 0;  // PHY register 2
    uint16_t id2 = 0;  // PHY register 3
};

// The engine's record of one adapter. Rings, control blocks and buffers live in simulated memory;
// the record keeps their far pointers and physical addresses.
struct ADAPTER {
    uint8_t tx_count = 0;
    uint8_t rx_count = 0;
    uint16_t dma_limit = 0;  // 0 means 32768 bytes
    uint8_t perm_addr[6] = {};
    uint8_t cur_addr[6] = {};
    uint8_t duplex = 0;      // 0 unknown or no link, 3 half, 4 full
    uint16_t speed = 0;      // 0 no link, else 10, 100 or 1000
    uint16_t io_base = 0;
    uint16_t pci_address = 0;
    uint8_t irq = 0;
    uint16_t wuf_number = 0;

    FarPtr tx_ring;
    uint32_t tx_ring_phys = 0;
    FarPtr rx_ring;
    uint32_t rx_ring_phys = 0;
    FarPtr tx_blocks;
    FarPtr rx_blocks;
    FarPtr tx_block[ring_size];
    FarPtr tx_desc[ring_size];
    FarPtr rx_block[ring_size];
    FarPtr rx_desc[ring_size];
    uint16_t tx_index = 0;
    uint16_t rx_index = 0;
    FarPtr tx_region[ring_size];
    uint32_t tx_region_phys[ring_size] = {};
    FarPtr rx_region[ring_size];
    uint32_t rx_region_phys[ring_size] = {};
    FarPtr copy_buffer;
    uint8_t tx_per_region = 0;
    uint8_t rx_per_region = 0;

    PhyEntry phy[max_phys];
    uint16_t device = 0;
    uint8_t phy_selected = 0;
    uint8_t phy_count = 0;
};

// Bit classes of the register self-tests, one digit per bit, indexed by bit number. The tables
// are adjusted in place for a revision or a PHY; the adjustments stay for the run.
struct RegClasses {
    uint8_t pci[36][16];
    uint8_t mac[32][32];
    uint8_t phy_10_100[21][16];
    uint8_t phy_gigabit[21][16];
};

// Shows one line of a register test's verdict on the program's screen (column, row, text).
using ScreenLine = std::function<void(uint8_t column, uint8_t row, const char* text)>;

// Everything one program run keeps.
struct Engine {
    explicit Engine(Platform& p);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Platform& pf;
    AdapterEntry table[max_adapters];
    uint16_t count = 0;
    CurrentAdapter cur;
    uint16_t rgmii = 0;        // the PHY is attached through RGMII (one flag for the whole run)
    uint16_t copy_flag = 0;    // copy good received frames into the adapter's copy buffer
    uint16_t copy_length = 0;  // length of the last copied frame
    uint16_t loop_log = 0;     // loopback_step writes its error lines to "loop.log" when 1
    uint16_t regs_log = 0;     // the register tests write "regs.log"
    uint8_t bus_master = 0;    // start-up: bus mastering of the first controller was on
    RegClasses classes;
    ADAPTER adapters[max_adapters];
    FarPtr pattern;
    uint8_t irq_routing[platform::irq_routing_size] = {};
    uint16_t error_code = 0;
    ScreenLine show_line;      // the register tests' verdict lines; nothing is shown when empty
};

// ---------------------------------------------------------------- PHY identities

// What the diagnostic does for a PHY of its own (QIV_PHYD_*), looked up by identity.
inline uint16_t phy_quirks(uint16_t id1, uint16_t id2) {
    const qiv_phy_diag* d = qiv_phy_diag_find(id1, id2);
    return d ? d->flags : 0;
}
inline bool phy_has(uint16_t id1, uint16_t id2, uint16_t quirk) { return (phy_quirks(id1, id2) & quirk) != 0; }

// ---------------------------------------------------------------- register and PHY access

// 32-bit register access at the current adapter's I/O base.
uint32_t reg_read(Engine& e, uint16_t offset);
void reg_write(Engine& e, uint16_t offset, uint32_t value);
uint16_t mii_read(Engine& e, ADAPTER& a, uint8_t phy, uint8_t reg);
void mii_write(Engine& e, ADAPTER& a, uint8_t phy, uint8_t reg, uint16_t value);
int mii_wait(Engine& e, ADAPTER& a, uint8_t phy, uint8_t reg, uint16_t mask, bool wait_set, uint16_t* last);
uint16_t eeprom_read_word(Engine& e, uint16_t addr);
// MII address of the adapter's selected PHY.
uint8_t phy_addr(const ADAPTER& a);
// The selected PHY into the 1000 Mb/s test set-up (forced 1000 Mb/s full duplex), and out of it again.
void phy_gigabit_test_enter(Engine& e, ADAPTER& a);
void phy_gigabit_test_leave(Engine& e, ADAPTER& a);

// ---------------------------------------------------------------- discovery, initialisation, media

// Fills the adapter table; returns the number found. Controllers beyond the fourth are not taken.
uint16_t scan_adapters(Engine& e);
void select_adapter(Engine& e, int index);
int bus_master_on(Engine& e, uint16_t vendor, uint16_t device);
int adapter_open(Engine& e, int index);           // 0, or 1 (message printed when the PHY is missing)
int probe_adapter(Engine& e, ADAPTER& a);         // 0, or 7
void hw_init(Engine& e, ADAPTER& a);
void hw_stop(Engine& e, ADAPTER& a);
int set_media(Engine& e, ADAPTER& a, uint32_t mode);  // 0 link up, 3 not
uint16_t autoneg_resolve(Engine& e, ADAPTER& a, unsigned phy_index);  // the last PHY status read
void restart_with_media(Engine& e, ADAPTER& a, uint32_t mode);
void start_internal_loopback(Engine& e, ADAPTER& a, unsigned speed);
void ring_restart(Engine& e, ADAPTER& a);

uint32_t parse_hex(const char* text);
uint16_t parse_bits(const char* text, unsigned count);
// A decimal number as the C library's conversions read one (leading blanks, an optional sign,
// digits up to the first other character), held at the bounds of a 32-bit long rather than
// wrapped: a count or limit typed too large never comes out as 0 or with the other sign.
int32_t read_long(const char* text);
// The same, held at the bounds of a signed 16-bit number.
int16_t read_int16(const char* text);

// ---------------------------------------------------------------- packet engine

int alloc_dma(Engine& e, ADAPTER& a);  // 0, or 5
void free_dma(Engine& e, ADAPTER& a);
void init_tx_ring(Engine& e, ADAPTER& a);
void init_rx_ring(Engine& e, ADAPTER& a);
void tx_start(Engine& e, ADAPTER& a);
uint32_t tx_done(Engine& e, ADAPTER& a);  // 1 or 0x10
uint32_t rx_poll(Engine& e, ADAPTER& a);  // 0, 0x02, 0x102 or 0x40
uint32_t send_and_receive(Engine& e, ADAPTER& a, uint16_t length);
int pattern_differs(Engine& e, FarPtr data, uint16_t length);

// Transmit control block fields (byte offsets), in the record's order.
namespace txcb {
inline constexpr uint16_t index = 0, desc = 4, desc_phys = 8, buffer = 12, buffer_phys = 16, length = 20, source = 24;
}
// Receive control block fields.
namespace rxcb {
inline constexpr uint16_t number = 0, desc = 4, desc_phys = 8, buffer = 12;
}

// ---------------------------------------------------------------- loopback step

uint32_t loopback_step(Engine& e, ADAPTER& a, uint16_t& step, uint32_t& data_errors, uint32_t& lost,
                       uint32_t& tx_errors);

// ---------------------------------------------------------------- register self-tests

void adjust_mac_classes(Engine& e, uint8_t revision);
void adjust_phy_classes(Engine& e, uint16_t id1, uint16_t id2, uint16_t device);
void pci_reg_test(Engine& e);
void mac_reg_test(Engine& e);
void phy_reg_test(Engine& e, ADAPTER& a);

// ---------------------------------------------------------------- result files, fail list, lock

inline constexpr const char* lock_file = "qivlock1";
inline constexpr const char* failid_file = "failid";

// Creates (empties) "regs.log", "loop.log", "morvo.log" and "pelto.log" in that order. On the first
// that cannot be created prints its message and returns 99; else 0.
int create_log_set(Engine& e);
// Appends one line (or piece of one) to a log file: opened, written and closed again.
void log_append(Engine& e, const char* file, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Appends the adapter's line to "failid"; 0, or -1 when the line could not be written whole (the
// file cannot be opened for appending, or the write failed).
int write_failid(Engine& e, ADAPTER& a);
// Opens "qivlock1" read/write denying writes to others, creating it first when missing. 0, or the
// DOS error of the refused open (sharing_violation: another program holds the lock), or of the
// refused creation.
int lock_open(Engine& e, uint16_t& handle);
void lock_close(Engine& e, uint16_t handle);

// What keeps a station from the lock, as record_failed_adapter tells its caller while it waits.
enum class LockRefusal : uint8_t {
    held,           // another station holds it
    not_writable,   // "qivlock1" cannot be opened for writing: read-only, or not a file (a folder)
    not_creatable,  // it does not exist and cannot be made in this folder
};
// Refusals other than `held` are told as what they are once they have gone on this long (virtual
// time); until then, and whenever another station holds the lock, as `held`.
inline constexpr uint32_t lock_trouble_ms = 10000;
using LockWaiting = std::function<void(LockRefusal why)>;
// Takes the lock, trying again for as long as it takes (calling `waiting` after every refused try;
// each refusal costs the machine's round trip, so the wait costs no processor time), appends the
// adapter's line to "failid" and releases the lock. 0, or -1 when the line could not be written.
int record_failed_adapter(Engine& e, ADAPTER& a, const LockWaiting& waiting);

// ---------------------------------------------------------------- the run record

// What pelto and morvo tell of their runs (Machine::run_fact): the adapters, every test as it was
// judged, each adapter's verdict. Names of the loopback tests in the record:
inline constexpr const char* record_test_names[4] = {"internal", "10M full", "100M full", "1000M full"};

// The adapter `index` of the table: its place, device and station address.
void tell_adapter(Engine& e, int index);
// One test of adapter `index`, judged: `sent` frames, its three counts, the limit as the command
// line gave it, whether the port had a link.
struct TestResult {
    const char* name = "";
    uint32_t sent = 0, lost = 0, data_errors = 0, tx_errors = 0;
    int32_t limit = 0;
    bool link = true;
    bool passed = false;
};
void tell_test(Engine& e, int index, const TestResult& t);
// The adapter's verdict; `failid` what became of a failed adapter's fail-list line ("written",
// "not written"), or null.
void tell_verdict(Engine& e, int index, bool passed, const char* failid = nullptr);

// ---------------------------------------------------------------- shared start-up

// A program's own command-line handling: 0 to go on, or the exit code to end with (after printing
// whatever the program prints).
using CommandLine = std::function<int(int argc, char** argv)>;

// The start-up diag, pelto and morvo share: log set, interrupt routing table, command line,
// discovery, every adapter opened, adapter 0 selected and initialised, pattern buffer. Returns 0 to
// go on, or the exit code to end with (99 for the log set, `no_controller_exit` when nothing was
// found, 3 when an adapter could not be opened).
int start_up(Engine& e, int argc, char** argv, const CommandLine& command_line, int no_controller_exit);

}  // namespace qiv::engine
