// Trelm's cable diagnostic engine: its own MII access through the controller's MIICTL register, the
// PHY's measurement modes and echo captures, the averaged two-phase recording of each pair's echo,
// the link and pair status commands, and the cable test with its echo, crosstalk and termination
// analysis. The engine reaches ports only through the WinIo functions (winio.h), so the Windows
// program and the Linux command run it unchanged.
//
// Plain C++ with the standard library only: it must build with the Windows cross compilers too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qiv::trelm {

// ---------------------------------------------------------------- codes and records

// Per-pair fault codes of the cable test.
enum : uint16_t {
    CD_NO_FAULT = 0,
    CD_PIN_SHORT_OR_XT = 1,
    CD_OPEN = 2,
    CD_SHORT = 4,
    CD_FORCED = 8,
    CD_GLINK = 16,
};

// Status word bits: every step ORs its result in.
enum : uint16_t {
    st_mii_write = 0x0001,
    st_no_link = 0x0004,  // link speed: no gigabit-style link status
    st_unsupported = 0x0008,
    st_no_memory = 0x0010,
    st_zero_capture = 0x0020,
    st_pending = 0x0200,
    st_crossover_invalid = 0x2000,
    st_no_recording = 0x4000,
};

// The request through which the dialog runs a command.
struct DiagRequest {
    int16_t command = 0;
    uint32_t phy_address = 1;
    uint16_t flags = 0;  // bit 0 swap A/B, bit 1 swap C/D, bit 2 crosstalk test
    uint16_t status = 0;
    uint16_t fault_code[4] = {};
    int16_t length_cm[4] = {};
    uint16_t xt_mask = 0;
    int16_t result[4] = {};
};

// What Trelm knows of each PHY it supports.
struct PhyParams {
    uint32_t id;
    const char* name;
    int sample_layout;  // 0: 19/16 bits, 1: 17/14 bits, 2: 17, 16, 15, 14, 13 bits by 32 samples
    int echo_gain;
    uint16_t quiet_threshold;
    uint16_t quiet_value;
    uint16_t transmit_value;
    uint16_t retry_value;
    int term_gain_a, term_gain_b;
};
const PhyParams* find_phy(uint32_t id);
// Width in bits of sample `index` (0..191) of a capture.
unsigned sample_width(const PhyParams& p, unsigned index);

// One averaging record: state -99 pending, 1 done, -1 given up.
struct AvgRecord {
    int16_t state = -99;
    int16_t noise_a = -99;
    int16_t noise_b = -99;
    int16_t noisy = 0;
    int16_t attempts = 0;
    int16_t captures = 0;
};

inline constexpr int positions = 384;  // per pair: two interleaved captures of 192 samples

using TraceSink = void (*)(void* user, const char* line);

// The engine's state for one program run.
struct Trelm {
    uint16_t io_base = 0;  // MIICTL is at io_base + 0x44
    uint32_t phy_id = 0;
    const PhyParams* phy = nullptr;  // set by read_phy_id for a supported PHY

    // Trace lines; standard output when no sink is set.
    TraceSink trace_sink = nullptr;
    void* trace_user = nullptr;
    // Allocation of the waveform buffer; new (nothrow) when not set.
    int32_t* (*allocate)(size_t count) = nullptr;

    // ---- working state of one measurement ----
    int32_t* wave = nullptr;  // 4 x 384
    uint16_t nload[4] = {};
    uint16_t numph = 2;
    uint16_t phase_done = 0;
    int phase = 0;  // the sampling phase the PHY is at
    AvgRecord avg[4][4];
    uint16_t flags = 0;
    uint16_t status = 0;
    uint16_t fault[4] = {};
    uint16_t position[4] = {};
    bool coupled[4][4] = {};
    int map[4] = {0, 1, 2, 3};
    bool glink = false;

    // What the last cable test recorded, for pictures: heard[i][k] is pair k's record while pair i
    // sent (heard[i][i] its own echo; k from i to 3), and the termination record (valid flags say
    // which were taken).
    int32_t heard[4][4][positions] = {};
    bool heard_valid[4][4] = {};
    int32_t term_seen[4][positions] = {};
    bool term_valid = false;
};

void trace(Trelm& t, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// ---------------------------------------------------------------- PHY access

// A read that never completes leaves `dest` as it was and reports nothing.
void mii_read(Trelm& t, uint32_t phy, uint8_t reg, uint16_t& dest);
// 0, or st_mii_write when the write did not complete.
uint16_t mii_write(Trelm& t, uint32_t phy, uint8_t reg, uint16_t value);
// Waits by MII reads of register 0, 60 us each.
void wait_ms(Trelm& t, uint32_t ms);
// Reads and checks the PHY identifier; 0 or st_unsupported.
uint16_t read_phy_id(Trelm& t, uint32_t& id);

// ---------------------------------------------------------------- measurement

uint16_t measurement_mode_entry(Trelm& t);
// Mode 0..3: that pair sends and all listen; -1: every pair sends and listens to itself; -2: listen.
uint16_t channel_setup(Trelm& t, int mode, uint16_t c, uint16_t d);
// Marks the pairs that never fell silent CD_FORCED.
uint16_t line_quiet_check(Trelm& t);
uint16_t phase_step(Trelm& t, int from, int to);
// Decodes one sample; an unsupported PHY gives 0 and st_unsupported.
int32_t decode_sample(const PhyParams* p, uint16_t w1, uint16_t w2, unsigned index, uint16_t& status);
// Adds one capture of pair `ch` to dest[0], dest[2], ... dest[382].
uint16_t capture(Trelm& t, unsigned ch, int32_t* dest);
uint16_t averaged_recording(Trelm& t, unsigned ch, int32_t* dest, int wanted, int noise_limit, bool noise_check,
                            AvgRecord& r);
// The mean of `captures` summed captures at dest[0], dest[2], ... (a truncating division, then an
// arithmetic shift), and the subtraction of the record's tail level (its last 20 samples).
void average_capture(int32_t* dest, int captures);
void remove_baseline(int32_t* dest);
// Fresh averaging records, every nload 0, the waveform buffer zeroed.
void fresh_recording(Trelm& t);
uint16_t loop_loop_get_taps(Trelm& t, unsigned first, int noise_limit, int bank, int mode, int wanted,
                            bool single_phase);

// ---------------------------------------------------------------- analysis

extern const int16_t crosstalk_table[192];
extern const int16_t echo_table[192];
extern const int16_t termination_table[192];
int32_t smooth(const int32_t* x, int n);
// Echo and crosstalk analysis for sending pair i over t.wave; returns status bits.
uint16_t echo_analysis(Trelm& t, unsigned i);
void polarity_recheck(Trelm& t, unsigned k);
uint16_t termination_analysis(Trelm& t);
// Centimetres of a position, as the results give them.
int16_t position_cm(uint16_t position);
int16_t rj11_verdict(const uint16_t code[4], const int16_t length[4]);

// ---------------------------------------------------------------- commands

uint16_t getCableDiag(Trelm& t, DiagRequest& r);
uint16_t getRevisionNumber(Trelm& t, DiagRequest& r);
// Runs r.command and stores its result in r.status.
void run_command(Trelm& t, DiagRequest& r);

}  // namespace qiv::trelm
