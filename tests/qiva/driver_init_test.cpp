// QIVA.DOS initialisation on the simulated PC: loaded from CONFIG.SYS next to the protocol manager,
// configured by PROTOCOL.INI, with its messages, its failures and what stays resident.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "sim/dos/host_driver.h"
#include "sim/pc.h"
#include "tests/qiva/qiva_fixture.h"

namespace qiv::test {
namespace {

using ::testing::HasSubstr;

// Every instance prints this banner before anything else, so the expected console text is built by
// concatenation: two loads that both succeed give banner + banner.
const std::string banner =
    "QivB/QivA PCI Adapters DOS NDIS 2.0.1 Driver Version:0.43\r\nCopyright Tarnis. All rights reserved.\r\n";
// This is the last line an instance prints when it does not stay resident.
// KeywordsOfTheSectionAndTheirMessages appends it only for cases whose loads is false.
const std::string failure = "Initialization failure.\r\n";
// This header comes before every keyword diagnostic. The queue-size warnings are printed without
// it.
const std::string syntax = "***  Syntax error in PROTOCOL.INI - \r\n";

// Reads a little-endian word from the information block: bytes 0x91, 0x01 at `at` give 0x0191.
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Entries of the ring whose physical address a register holds (no memory manager: physical is
// linear): the index of the descriptor with RING_END, plus one.
int ring_entries(sim::Pc& pc, uint16_t io_base, uint16_t reg) {
    // The port at io_base + reg returns the ring's 32-bit physical address, which is used directly
    // with peek32. Descriptors are 16 bytes apart, and bit 31 of the doubleword at +12 marks the
    // end. If that bit is found at index 3, the result is 4; if no end mark appears within 64
    // descriptors, the result is -1.
    uint32_t ring = pc.in32(uint16_t(io_base + reg));
    for (int i = 0; i < 64; ++i)
        if (pc.peek32(ring + 16u * i + 12) & 0x80000000u) return i + 1;
    return -1;
}

// A single default section produces only the banner, one QIVA$ device and a protocol manager
// module named after the section.
TEST(QivaInit, OneInstanceSignsOnTakesQivaAndRegistersItsSection) {
    QivaPc q(qivb_partner_bench, qiva_section());
    q.boot();
    EXPECT_EQ(q.f.out, banner);
    auto drivers = q.drivers();
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].name, "QIVA$");
    ASSERT_NE(q.protman(), nullptr);
    const auto* module = q.protman()->find_module("QIVA_NIF");
    ASSERT_NE(module, nullptr) << "registered under its section's name";
    // The common characteristics table behind the registration points into the driver's segment.
    uint32_t cc = module->characteristics.linear();
    // Each of the four doublewords at 0x24..0x30 is read at +2, its high word. Matching the header
    // segment shows that those far pointers lead into the driver's own segment.
    EXPECT_EQ(q.f.pc->peek16(cc), 64);
    EXPECT_EQ(q.f.pc->peek16(cc + 0x22), drivers[0].header.seg);
    for (uint32_t at : {0x24u, 0x28u, 0x2Cu, 0x30u}) EXPECT_EQ(q.f.pc->peek16(cc + at + 2), drivers[0].header.seg);

    // Without a length, info_block returns the full 228 bytes. The word at offset 2 is 0xE4, which
    // is 228, so the block carries its own size.
    std::vector<uint8_t> info = q.info_block(drivers[0]);
    ASSERT_EQ(info.size(), 228u);
    EXPECT_EQ(std::vector<uint8_t>(info.begin(), info.begin() + 4), (std::vector<uint8_t>{1, 0, 0xE4, 0}));
    // Bytes 4 to 0x28 hold a 36-byte text field, padded with spaces before the version.
    EXPECT_EQ(std::string(info.begin() + 4, info.begin() + 0x28), "QivB/QivA QIVA 10/100/1G PCI    0.43");
    // The same six address bytes appear twice in a row, at 0x34 and at 0x3A.
    EXPECT_EQ(std::vector<uint8_t>(info.begin() + 0x34, info.begin() + 0x40),
              (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    // This word depends on the model: it is 0x0191 for this QivB bench and 0x0190 for the QivA in
    // WithAQivAAndAQivBOnlyTheQivAIsFound.
    EXPECT_EQ(le16(info, 0x60), 0x0191);
    // 0x66 holds the adapter's I/O base and 0x6A its IRQ. SlotChoosesAmongTheAdaptersFound checks
    // that both follow whichever adapter was chosen.
    EXPECT_EQ(le16(info, 0x66), 0xE800);
    EXPECT_EQ(info[0x6A], 11);
    EXPECT_EQ(info[0x7E], 2) << "link not yet determined";
    EXPECT_EQ(info[0x48], 2);
    EXPECT_EQ(le16(info, 0x4A), 0);
    // The word at 0x28 is the offset of the end of the resident part, which must lie past the
    // first 0x100 bytes.
    EXPECT_GT(le16(info, 0x28), 0x100) << "the end of the resident part";
    // The rings are laid out and handed to the controller, four descriptors each by default.
    EXPECT_EQ(ring_entries(*q.f.pc, 0xE800, 0x04), 4);
    EXPECT_EQ(ring_entries(*q.f.pc, 0xE800, 0x14), 4);
}

// After initialisation, open and close return 0x0100, the done bit alone. Output and IOCTL read
// return 0x8103: done, error, and DOS error code 3 (unknown command).
TEST(QivaInit, DosRequestsAfterInitialisation) {
    QivaPc q(qivb_partner_bench, qiva_section());
    q.boot();
    auto drivers = q.drivers();
    ASSERT_EQ(drivers.size(), 1u);
    // A requested length caps the copy: 10 returns 10 bytes, while 300 is cut to the block's 228.
    EXPECT_EQ(q.info_block(drivers[0], 10).size(), 10u);
    EXPECT_EQ(q.info_block(drivers[0], 300).size(), 228u);
    EXPECT_EQ(q.request(drivers[0], sim::dev_command::open), 0x0100);
    EXPECT_EQ(q.request(drivers[0], sim::dev_command::close), 0x0100);
    EXPECT_EQ(q.request(drivers[0], sim::dev_command::output), 0x8103);
    EXPECT_EQ(q.request(drivers[0], sim::dev_command::ioctl_read), 0x8103);
}

// Builds n sections. Section i is named NIF<i> and takes drive name QIVA$ when i is 0, otherwise
// QIVA<i>$; for example, n = 3 gives QIVA$, QIVA1$ and QIVA2$.
std::string sections_for(int n) {
    std::string ini;
    for (int i = 0; i < n; ++i)
        ini += qiva_section("", "NIF" + std::to_string(i), i ? "QIVA" + std::to_string(i) + "$" : "QIVA$");
    return ini;
}

// A device that owns a name, as an earlier instance of the driver would.
class NameHolder final : public sim::HostDriver {
public:
    // Every request completes with status done and nothing else. This only lets the device hold
    // its name in the DOS device chain.
    NameHolder(sim::Pc& pc, std::string name) : pc_(pc), name_(std::move(name)) {}
    std::string device_name() const override { return name_; }
    void request(uint32_t h) override { pc_.poke16(h + sim::dev_request::status, sim::dev_status::done); }

private:
    sim::Pc& pc_;
    std::string name_;
};

// HOLD0..HOLD6 occupy QIVA$ through QIVA6$. The first QIVA load therefore takes QIVA7$, and the
// second load finds all eight names taken.
TEST(QivaInit, InstancesTakeTheNextFreeNameAndANinthIsRefused) {
    // Seven names are held by other devices: the next instance tries QIVA$, QIVA1$ ... and takes
    // QIVA7$; the one after it finds all eight taken.
    std::string config = "DEVICE=PROTMAN.DOS\r\n";
    for (int i = 0; i < 7; ++i) config += "DEVICE=HOLD" + std::to_string(i) + ".DOS\r\n";
    config += "DEVICE=QIVA.DOS\r\nDEVICE=QIVA.DOS\r\n";
    // Eight sections ensure a section exists for whichever name an instance takes, so the refusal
    // comes only from the name limit.
    QivaPc q(qivb_partner_bench, sections_for(8), config);
    for (int i = 0; i < 7; ++i) {
        std::string name = i ? "QIVA" + std::to_string(i) + "$" : "QIVA$";
        // Host drivers must be registered before boot, so that the DEVICE=HOLDn.DOS lines resolve
        // when CONFIG.SYS is processed.
        q.f.pc->host_drivers().add("HOLD" + std::to_string(i) + ".DOS", [name](sim::Pc& pc, std::string_view) {
            return std::make_unique<NameHolder>(pc, name);
        });
    }
    q.boot();
    auto drivers = q.drivers();
    ASSERT_EQ(drivers.size(), 1u) << q.f.out;
    EXPECT_EQ(drivers[0].name, "QIVA7$");
    EXPECT_NE(q.protman()->find_module("NIF7"), nullptr);
    // Both loads print the banner. Only the second one adds the too-many-instances line and the
    // failure line.
    EXPECT_EQ(q.f.out, banner + banner + "***  There are too many driver instances, only 8 are allowed.\r\n" + failure);
}

TEST(QivaInit, EightRealInstancesLoadAndANinthIsRefused) {
    // Nine loads of the file itself: each of the first eight keeps its own resident copy under the
    // next free name; the ninth finds all eight names taken and leaves nothing behind.
    std::string config = "DEVICE=PROTMAN.DOS\r\n";
    for (int i = 0; i < 9; ++i) config += "DEVICE=QIVA.DOS\r\n";
    QivaPc q(qivb_partner_bench, sections_for(8), config);
    q.boot();
    auto drivers = q.drivers();
    ASSERT_EQ(drivers.size(), 8u) << q.f.out;
    std::set<std::string> names;
    std::set<uint16_t> segments;
    for (const auto& d : drivers) {
        names.insert(d.name);
        segments.insert(d.header.seg);
    }
    EXPECT_EQ(names, (std::set<std::string>{"QIVA$", "QIVA1$", "QIVA2$", "QIVA3$", "QIVA4$", "QIVA5$", "QIVA6$", "QIVA7$"}));
    // Eight distinct header segments show that each instance keeps its own resident copy rather
    // than sharing one.
    EXPECT_EQ(segments.size(), 8u);
    EXPECT_THAT(q.f.out, HasSubstr("***  There are too many driver instances, only 8 are allowed.\r\n" + failure));
}

// A stand-in for the protocol manager that answers GetProtocolManagerInfo badly.
class BadProtman final : public sim::HostDriver {
public:
    // Fault picks which answer in the GetProtocolManagerInfo reply goes wrong; everything else in
    // the reply is well formed.
    enum class Fault { ioctl_fails, status, version };
    BadProtman(sim::Pc& pc, Fault fault) : pc_(pc), fault_(fault) {}
    std::string device_name() const override { return "PROTMAN$"; }
    void request(uint32_t h) override {
        uint8_t command = pc_.peek8(h + sim::dev_request::command);
        uint16_t status = sim::dev_status::done;
        if (command == sim::dev_command::ioctl_read) {
            // The transfer field holds a packed far pointer to the caller's block. The word at +2
            // is written 0 unless the fault is status, in which case it is 0x0007. The word at +12
            // is written 1 unless the fault is version, in which case it is 0.
            uint32_t block = FarPtr::from_packed(pc_.peek32(h + sim::dev_request::transfer)).linear();
            // With ioctl_fails the block is still filled with good values; only the request status
            // reports general failure.
            if (fault_ == Fault::ioctl_fails) status = sim::dev_status::general_failure;
            pc_.poke16(block + 2, fault_ == Fault::status ? 0x0007 : 0);
            pc_.poke16(block + 12, fault_ == Fault::version ? 0 : 1);
        }
        pc_.poke16(h + sim::dev_request::status, status);
    }

private:
    sim::Pc& pc_;
    Fault fault_;
};

// Each way of reaching the protocol manager badly maps to one distinct line, followed by the
// failure line, and leaves no device behind.
TEST(QivaInit, ProtocolManagerFailuresEachHaveTheirMessage) {
    struct Case {
        const char* config;
        BadProtman::Fault fault;
        const char* message;
    } cases[] = {
        {"DEVICE=QIVA.DOS\r\n", BadProtman::Fault::status, "***  Protocol Manager file could not be opened.\r\n"},
        {"DEVICE=BADPM.DOS\r\nDEVICE=QIVA.DOS\r\n", BadProtman::Fault::ioctl_fails,
         "***  Error getting PROTOCOL.INI information.\r\n"},
        {"DEVICE=BADPM.DOS\r\nDEVICE=QIVA.DOS\r\n", BadProtman::Fault::status,
         "***  Corrupted PROTOCOL.INI information.\r\n"},
        {"DEVICE=BADPM.DOS\r\nDEVICE=QIVA.DOS\r\n", BadProtman::Fault::version,
         "***  Incorrect Protocol Manager Version.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case builds a fresh PC, so one case's resident state cannot carry over into the
        // next.
        QivaPc q(qivb_partner_bench, qiva_section(), c.config);
        q.f.pc->host_drivers().add("BADPM.DOS", [fault = c.fault](sim::Pc& pc, std::string_view) {
            return std::make_unique<BadProtman>(pc, fault);
        });
        q.boot();
        EXPECT_EQ(q.f.out, banner + c.message + failure);
        EXPECT_TRUE(q.drivers().empty());
        EXPECT_EQ(q.f.pc->dos().find_device("QIVA$"), nullptr);
    }
}

// The console after the banner for a section of PROTOCOL.INI, and whether the instance loads.
TEST(QivaInit, KeywordsOfTheSectionAndTheirMessages) {
    // loads gives both whether the failure line follows and whether the module is registered.
    struct Case {
        const char* lines;
        std::string expected;
        bool loads;
    } cases[] = {
        {"", "", true},
        {"RXEARLYSIZE = 64\r\nSLOT = 1\r\nTXQUEUE = 8\r\nRXQUEUE = 6\r\n", "", true},
        {"IOBASE = 0x300\r\n", syntax + "***  Keyword `IOBASE` was not expected for this driver configuration.\r\n",
         false},
        {"FOO = 1\r\nBAR = 2\r\nSLOT = \"x\"\r\n",
         syntax + "***  Keyword `BAR` is not a valid keyword for this driver.\r\n" +
             "***  Keyword `FOO` is not a valid keyword for this driver.\r\n",
         false},
        {"SLOT = \"1\"\r\n", syntax + "***  Keyword `SLOT` has the wrong parameter type.\r\n", false},
        {"SLOT = 1, 2\r\n", syntax + "***  Keyword `SLOT` has too many parameters.\r\n", false},
        {"TXQUEUE = 0\r\n", " *** TXQUEUE keyword parameter is less than minimum, Defaulting to min TxQueue.\r\n",
         false},
        {"TXQUEUE = 40\r\n", " *** TXQUEUE keyword parameter exceeds maximum, Defaulting to Max TxQueue.\r\n", true},
        {"TXQUEUE = 260\r\n", "", true},
        {"NETADDRESS = \"0011223344\"\r\n", syntax + "***  Keyword `NETADDRESS` specifies an invalid Address String.\r\n",
         false},
        {"NETADDRESS = \"00112233445G\"\r\n",
         syntax + "***  Keyword `NETADDRESS` specifies an invalid Address String.\r\n", false},
        {"NETADDRESS = \"010203040506\"\r\n",
         syntax + "***  Keyword `NETADDRESS` should specify a Physical not Multi-cast Address.\r\n", false},
        {"NETADDRESS = \"00aAbBcCdDeE\"\r\n", "", true},
        {"MEDIATYPE = \"fastfull\"\r\n", "", true},
        {"MEDIATYPE = GIGABIT\r\n", "", true},
        {"MEDIATYPE = TEN\r\n", syntax + "***  Keyword `MEDIATYPE` specifies an invalid Media type String.\r\n", false},
        {"SOFTCRC = ON\r\n", syntax + "***  Keyword `SOFTCRC` was not expected for this driver configuration.\r\n",
         false},
        {"MEDIATYPE = TEN\r\nINTERRUPT = 5\r\nIOBASE = 0x300\r\n",
         syntax + "***  Keyword `IOBASE` was not expected for this driver configuration.\r\n" +
             "***  Keyword `INTERRUPT` was not expected for this driver configuration.\r\n" +
             "***  Keyword `MEDIATYPE` specifies an invalid Media type String.\r\n",
         false},
        {"RXQUEUE = 3\r\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // A PROTMAN section is placed ahead of the driver's, so the driver has to skip a section
        // that is not its own.
        QivaPc q(qivb_partner_bench, "[PROTMAN]\r\nDRIVERNAME = PROTMAN$\r\n" + qiva_section(c.lines));
        q.boot();
        EXPECT_EQ(q.f.out, banner + c.expected + (c.loads ? "" : failure));
        EXPECT_EQ(q.drivers().size(), c.loads ? 1u : 0u);
        EXPECT_EQ(q.protman()->find_module("QIVA_NIF") != nullptr, c.loads) << "registered only when resident";
    }
}

// The section is chosen by its DRIVERNAME. A quoted, lowercase "qiva$" still matches. When two
// sections match, the first one wins, so the second one's IOBASE is never judged. With no match,
// the instance reports QIVA$ not found and fails.
TEST(QivaInit, TheSectionIsFoundByDrivername) {
    struct Case {
        std::string ini;
        std::string expected;
        const char* module;
    } cases[] = {
        {qiva_section("", "OTHER", "QIVA1$"), syntax + "***  Drivername `QIVA$` Not found.\r\n" + failure, nullptr},
        {qiva_section("", "SMALL", "\"qiva$\""), "", "SMALL"},
        {qiva_section("", "FIRST") + qiva_section("IOBASE = 1\r\n", "SECOND"), "", "FIRST"},
        // Keywords that another section does not share with this driver are that section's business.
        {"[PROT]\r\nDRIVERNAME = PROT$\r\nBINDINGS = QIVA_NIF\r\n" + qiva_section(), "", "QIVA_NIF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        QivaPc q(qivb_partner_bench, c.ini);
        q.boot();
        EXPECT_EQ(q.f.out, banner + c.expected);
        if (c.module) {
            EXPECT_NE(q.protman()->find_module(c.module), nullptr);
        } else {
            EXPECT_TRUE(q.drivers().empty());
        }
    }
}

// TXQUEUE = 40 is capped to 16 entries, and TXQUEUE = 260 leaves the default of 4. Values accepted
// within range size their ring exactly, for example 10 and 16.
TEST(QivaInit, QueueSettingsSizeTheRings) {
    struct Case {
        const char* lines;
        int tx, rx;
    } cases[] = {
        {"TXQUEUE = 40\r\n", 16, 4},
        {"TXQUEUE = 260\r\n", 4, 4},
        {"RXQUEUE = 16\r\n", 4, 16},
        {"TXQUEUE = 8\r\nRXQUEUE = 12\r\n", 8, 12},
        {"TXQUEUE = 16\r\nRXQUEUE = 10\r\n", 16, 10},
        {"TXQUEUE = 10\r\nRXQUEUE = 16\r\n", 10, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        QivaPc q(qivb_partner_bench, qiva_section(c.lines));
        q.boot();
        ASSERT_EQ(q.drivers().size(), 1u) << q.f.out;
        EXPECT_EQ(ring_entries(*q.f.pc, 0xE800, 0x04), c.tx);
        EXPECT_EQ(ring_entries(*q.f.pc, 0xE800, 0x14), c.rx);
    }
}

// The linear span DOS keeps resident for the driver whose header is at `seg`: its arena block.
std::pair<uint32_t, uint32_t> resident_span(sim::Pc& pc, uint16_t seg) {
    // The DOS arena header lies one paragraph below the block, and its word at +3 is the block
    // size in paragraphs. For seg 0x1000 with size 0x1200, the span is 0x10000..0x22000.
    uint32_t mcb = (uint32_t(seg) - 1) * 16;
    return {uint32_t(seg) * 16, uint32_t(seg) * 16 + uint32_t(pc.peek16(mcb + 3)) * 16};
}

// The buffers lie behind the segment, in memory DOS keeps for the driver: sixteen slots of each
// kind load, every descriptor's buffer is inside what stays resident, and the break address says
// so (the information block has its offset).
TEST(QivaInit, SixteenSlotsOfEachKindLoadWithTheBuffersResident) {
    // Sixteen transmit and sixteen receive slots need more memory than the 64 KiB segment, so this
    // case exercises memory kept beyond it.
    QivaPc q(qivb_partner_bench, qiva_section("TXQUEUE = 16\r\nRXQUEUE = 16\r\n"));
    q.boot();
    EXPECT_EQ(q.f.out, banner);
    auto drivers = q.drivers();
    ASSERT_EQ(drivers.size(), 1u);
    // The protocol's own memory comes from what is left.
    EXPECT_NO_THROW(q.harness());
    EXPECT_EQ(ring_entries(*q.f.pc, 0xE800, 0x04), 16);
    EXPECT_EQ(ring_entries(*q.f.pc, 0xE800, 0x14), 16);
    auto [start, end] = resident_span(*q.f.pc, drivers[0].header.seg);
    EXPECT_GT(end - start, 0x10000u) << "more than the segment";
    // The block's end and the break offset agree modulo 16, so the offset in the information block
    // points at the same paragraph-aligned end.
    EXPECT_EQ((end - le16(q.info_block(drivers[0]), 0x28)) % 16, 0u) << "the break address's offset";
    uint32_t rx_ring = q.f.pc->in32(0xE814);
    for (uint32_t i = 0; i < 16; ++i) {
        // In each receive descriptor, the doubleword at +8 is the buffer address. The buffer must
        // be 8-byte aligned and fit all 1528 bytes inside the resident block.
        uint32_t buffer = q.f.pc->peek32(rx_ring + 16 * i + 8);
        EXPECT_EQ(buffer % 8, 0u);
        EXPECT_GE(buffer, start);
        EXPECT_LE(buffer + 1528, end) << i;
    }
}

TEST(QivaInit, TheRingsStayInsideTheMemoryDosOffers) {
    // Two instances of about 71 KiB each: DOS offers each the memory it has left (below the
    // program, or above it once the room below runs out). An instance that does not fit fails; one
    // that loads keeps its rings and buffers out of the program's memory and inside conventional
    // memory.
    std::string ini = qiva_section("TXQUEUE = 16\r\nRXQUEUE = 8\r\n") +
                      qiva_section("TXQUEUE = 16\r\nRXQUEUE = 8\r\n", "B", "QIVA1$");
    QivaPc q(qivb_partner_bench, ini, "DEVICE=PROTMAN.DOS\r\nDEVICE=QIVA.DOS\r\nDEVICE=QIVA.DOS\r\n");
    q.boot();
    auto drivers = q.drivers();
    ASSERT_GE(drivers.size(), 1u) << q.f.out;
    if (drivers.size() < 2) {
        EXPECT_THAT(q.f.out, HasSubstr(failure));
    }
    uint16_t psp = q.f.pc->current_psp();
    // The program's span is taken the same way as resident_span, starting from its arena header
    // one paragraph below the PSP.
    uint32_t program_start = (uint32_t(psp) - 1) * 16;  // its arena header
    uint32_t program_end = uint32_t(psp) * 16 + uint32_t(q.f.pc->peek16(program_start + 3)) * 16;
    for (const auto& d : drivers) {
        auto [start, end] = resident_span(*q.f.pc, d.header.seg);
        // Each driver block must lie wholly below or wholly above the program. It must also end at
        // or below 0xA0000, the top of the 640 KiB conventional memory.
        EXPECT_TRUE(end <= program_start || start >= program_end)
            << d.name << " " << start << ".." << end << " program " << program_start << ".." << program_end;
        EXPECT_LE(end, 0xA0000u) << d.name;
    }
}

// Two QivB adapters that differ in I/O base and IRQ, so the chosen one can be seen in info offsets
// 0x66 and 0x6A.
const char* const two_qivb = R"(name = "two"
[[adapter]]
model = "QivB"
device = 4
io_base = 0xE800
irq = 11
[[adapter]]
model = "QivB"
device = 5
io_base = 0xE880
irq = 10
)";

// Without SLOT, both instances take the first adapter at 0xE800. SLOT = 3 names a record that does
// not exist, so it also falls back to the first adapter, which gives 0xE880 then 0xE800.
TEST(QivaInit, SlotChoosesAmongTheAdaptersFound) {
    struct Case {
        const char* slot1;
        const char* slot2;
        uint16_t io1, io2;
    } cases[] = {
        {"", "", 0xE800, 0xE800},
        {"SLOT = 1\r\n", "SLOT = 2\r\n", 0xE800, 0xE880},
        {"SLOT = 2\r\n", "SLOT = 3\r\n", 0xE880, 0xE800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.slot1) + c.slot2);
        QivaPc q(two_qivb, qiva_section(c.slot1, "A") + qiva_section(c.slot2, "B", "QIVA1$"),
                 "DEVICE=PROTMAN.DOS\r\nDEVICE=QIVA.DOS\r\nDEVICE=QIVA.DOS\r\n");
        q.boot();
        EXPECT_EQ(q.f.out, banner + banner);
        auto drivers = q.drivers();
        ASSERT_EQ(drivers.size(), 2u);
        EXPECT_EQ(le16(q.info_block(drivers[0]), 0x66), c.io1);
        EXPECT_EQ(le16(q.info_block(drivers[1]), 0x66), c.io2);
        // The IRQ follows the adapter: 11 for the one at 0xE800 and 10 for the one at 0xE880.
        EXPECT_EQ(q.info_block(drivers[1])[0x6A], c.io2 == 0xE800 ? 11 : 10);
    }
}

// The QivB is not counted, so the QivA is the only record. SLOT = 2 therefore falls back to it at
// 0xE880, and the model word reads 0x0190.
TEST(QivaInit, WithAQivAAndAQivBOnlyTheQivAIsFound) {
    const char* bench = R"(name = "mixed"
[[adapter]]
model = "QivB"
device = 4
io_base = 0xE800
[[adapter]]
model = "QivA"
device = 5
io_base = 0xE880
)";
    QivaPc q(bench, qiva_section("SLOT = 2\r\n"));
    q.boot();
    auto drivers = q.drivers();
    ASSERT_EQ(drivers.size(), 1u) << q.f.out;
    auto info = q.info_block(drivers[0]);
    EXPECT_EQ(le16(info, 0x60), 0x0190);
    EXPECT_EQ(le16(info, 0x66), 0xE880) << "SLOT=2 names a record that does not exist: the first one";
}

TEST(QivaInit, StationAddressSources) {
    const char* apc = R"(name = "apc"
[south_bridge]
[[adapter]]
model = "QivB"
address_source = "apc"
station_address = "00:0A:0B:0C:0D:0E"
)";
    const char* neither = R"(name = "none"
[[adapter]]
model = "QivB"
eeprom = false
)";
    {
        // The address comes from the south bridge rather than an EEPROM. Bit 0 of byte 0x6D is set
        // for this source.
        QivaPc q(apc, qiva_section());
        q.boot();
        auto drivers = q.drivers();
        ASSERT_EQ(drivers.size(), 1u) << q.f.out;
        auto info = q.info_block(drivers[0]);
        EXPECT_EQ(std::vector<uint8_t>(info.begin() + 0x34, info.begin() + 0x3A),
                  (std::vector<uint8_t>{0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E}));
        EXPECT_EQ(info[0x6D] & 1, 1);
    }
    {
        // With no EEPROM and no other address source, initialisation fails after the banner and
        // leaves neither a device nor a module.
        QivaPc q(neither, qiva_section());
        q.boot();
        EXPECT_EQ(q.f.out, banner + failure);
        EXPECT_TRUE(q.drivers().empty());
        EXPECT_EQ(q.f.pc->dos().find_device("QIVA$"), nullptr);
        EXPECT_EQ(q.protman()->find_module("QIVA_NIF"), nullptr)
            << "a failed instance leaves the protocol manager no tables";
    }
}

TEST(QivaInit, VirtualDmaServicesGiveThePhysicalAddressesAndCanRefuse) {
    // Adding find's offset to the char pointer drops everything before the partner bench's first
    // [[adapter]]. The memory-manager header then replaces the bench's own header lines.
    std::string bench = std::string("name = \"vds\"\nmemory_manager = true\nvds_physical_offset = 0x200000\n") +
                        (qivb_partner_bench + std::string(qivb_partner_bench).find("[[adapter]]"));
    {
        QivaPc q(bench, qiva_section());
        q.boot();
        ASSERT_EQ(q.drivers().size(), 1u) << q.f.out;
        uint32_t tx = q.f.pc->in32(0xE804), rx = q.f.pc->in32(0xE814);
        // Both ring addresses include the 0x200000 offset the services report. Subtracting it
        // lands the transmit ring inside the driver's 64 KiB segment, on a 16-byte boundary.
        EXPECT_GE(tx, 0x200000u);
        EXPECT_GE(rx, 0x200000u);
        EXPECT_EQ(tx % 16, 0u);
        EXPECT_EQ(rx % 16, 0u);
        uint32_t seg = q.drivers()[0].header.seg;
        EXPECT_GE(tx - 0x200000u, seg * 16u);
        EXPECT_LT(tx - 0x200000u, seg * 16u + 0x10000u);
    }
    {
        // When the services refuse after three calls, the instance cannot obtain the physical
        // addresses it needs, so only the banner and the failure line appear.
        QivaPc q(std::string("name = \"vds\"\nmemory_manager = true\nvds_refuse_after = 3\n") +
                     (qivb_partner_bench + std::string(qivb_partner_bench).find("[[adapter]]")),
                 qiva_section());
        q.boot();
        EXPECT_EQ(q.f.out, banner + failure);
        EXPECT_TRUE(q.drivers().empty());
    }
}

}  // namespace
}  // namespace qiv::test
