// MII access, the PHY's measurement modes, echo captures and the averaged recording of a pair.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "chip/qiv_phy.h"
#include "engine/regs/regs.h"
#include "trelm/engine.h"
#include "trelm/winio.h"

namespace qiv::trelm {

namespace {

// Upper bound on busy polls of MIICTL before an MII operation counts as failed.
constexpr int mii_poll_limit = 10000;

// PHYs are matched on their exact 32-bit ID; an unlisted ID leaves t.phy null.
constexpr PhyParams phys[] = {
    {0x002060A0, "BCM5414", 0, 3, 6, 1024, 384, 128, 4, 5},
    {0x002060B0, "BCM5464", 1, 1, 10, 256, 256, 80, 1, 4},
    {0x002060C0, "BCM5461", 1, 1, 10, 256, 256, 80, 1, 4},
    {0x002060C1, "BCM5011", 1, 1, 10, 256, 256, 80, 1, 4},
    {0x0143BC80, "BCM5468", 2, 1, 10, 256, 256, 80, 1, 4},
    {0x0143BC90, "BCM5488", 2, 1, 10, 256, 256, 80, 1, 4},
};

// A failed port read leaves the result at 0.
uint32_t port_in(uint16_t port) {
    uint32_t v = 0;
    GetPortVal(port, &v, 4);
    return v;
}

void port_out(uint16_t port, uint32_t v) { SetPortVal(port, v, 4); }

// Polls MIICTL without pause until the busy bit clears; false when it never does.
bool mii_wait(Trelm& t) {
    for (int n = 0; n < mii_poll_limit; ++n)
        if (!(port_in(uint16_t(t.io_base + regs::MIICTL)) & regs::mii_busy)) return true;
    return false;
}

// Selects an internal register of the PHY's window.
uint16_t select(Trelm& t, uint16_t selector) { return mii_write(t, 1, QIV_PHY_MEAS_SELECT, selector); }

}  // namespace

void trace(Trelm& t, const char* fmt, ...) {
    char line[160];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (t.trace_sink) {
        t.trace_sink(t.trace_user, line);
    } else {
        std::fputs(line, stdout);
    }
}

const PhyParams* find_phy(uint32_t id) {
    for (const PhyParams& p : phys)
        if (p.id == id) return &p;
    return nullptr;
}

// Bit width of sample i of a capture, by the PHY's layout; later samples get fewer bits. Layout 2
// gives 17 bits for samples 0..31, falling to 13 from sample 128.
unsigned sample_width(const PhyParams& p, unsigned i) {
    switch (p.sample_layout) {
        case 0: return i < 64 ? 19 : 16;
        case 1: return i < 64 ? 17 : 14;
        default: return i < 32 ? 17 : i < 64 ? 16 : i < 96 ? 15 : i < 128 ? 14 : 13;
    }
}

// ---------------------------------------------------------------- MII

void mii_read(Trelm& t, uint32_t phy, uint8_t reg, uint16_t& dest) {
    // On a timeout dest keeps its old value, so callers preset it to the value they want as a
    // fallback.
    uint16_t miictl = uint16_t(t.io_base + regs::MIICTL);
    port_out(miictl, regs::mii_read_cmd(uint8_t(phy), reg));
    if (!mii_wait(t)) return;
    dest = uint16_t(port_in(miictl) >> regs::mii_data_shift);
}

uint16_t mii_write(Trelm& t, uint32_t phy, uint8_t reg, uint16_t value) {
    port_out(uint16_t(t.io_base + regs::MIICTL), regs::mii_write_cmd(uint8_t(phy), reg, value));
    // Returns the st_mii_write bit on timeout, so callers can OR statuses together.
    return mii_wait(t) ? 0 : st_mii_write;
}

void wait_ms(Trelm& t, uint32_t ms) {
    uint16_t v = 0;
    // Delays by issuing MII reads of register 0, counting each as about 60 microseconds: 10 ms
    // gives 10000/60 = 166 reads.
    for (uint32_t n = ms * 1000 / 60; n; --n) mii_read(t, 1, 0, v);
}

uint16_t read_phy_id(Trelm& t, uint32_t& id) {
    uint16_t hi = 0, lo = 0;
    mii_read(t, 1, 2, hi);
    mii_read(t, 1, 3, lo);
    // Registers 2 and 3 form the ID, high word first. phy_id is kept even when the PHY is not in
    // the table.
    id = uint32_t(hi) << 16 | lo;
    t.phy_id = id;
    t.phy = find_phy(id);
    if (!t.phy) return st_unsupported;
    trace(t, "valid chip id %lx\n", static_cast<unsigned long>(id));
    return 0;
}

// ---------------------------------------------------------------- measurement modes

uint16_t measurement_mode_entry(Trelm& t) {
    uint16_t st = 0, v = 0;
    // Each write's status is ORed into st, so the sequence always runs to the end and the result
    // only says whether some write timed out.
    st |= mii_write(t, 1, MII_REG_CONTROL, MII_CTL_RESET);
    mii_read(t, 1, MII_REG_CONTROL, v);
    st |= mii_write(t, 1, MII_REG_CONTROL, MII_CTL_SPEED_1000);
    st |= select(t, 0x8005);
    st |= mii_write(t, 1, QIV_PHY_MEAS_WINDOW, 0x3000);
    st |= mii_write(t, 1, QIV_PHY_MEAS_AUX_CONTROL, 0x0007);
    v = 0;
    mii_read(t, 1, QIV_PHY_MEAS_AUX_CONTROL, v);
    // Read-modify-write: clears the low three bits read back and sets 0x0800.
    st |= mii_write(t, 1, QIV_PHY_MEAS_AUX_CONTROL, uint16_t((v & ~7u) | 0x0800));
    static const uint16_t window[][3] = {
        {0x001A, QIV_PHY_MEAS_WINDOW, 0x8000},  {0x001F, QIV_PHY_MEAS_WINDOW, 0x0480},
        {0x8004, QIV_PHY_MEAS_WINDOW, 0x0040},  {0x800C, QIV_PHY_MEAS_WINDOW, 0x0040},
        {0x8100, QIV_PHY_MEAS_WINDOW2, 0x0002}, {0x9000, QIV_PHY_MEAS_WINDOW2, 0x0004},
        {0x8300, QIV_PHY_MEAS_WINDOW2, 0x0000},
    };
    for (int n = 0; n < 7; ++n) {
        // An extra REG1E write goes in just before the table's second entry.
        if (n == 1) st |= mii_write(t, 1, QIV_PHY_MEAS_REG1E, 0x0080);
        st |= select(t, window[n][0]);
        st |= mii_write(t, 1, uint8_t(window[n][1]), window[n][2]);
    }
    return st;
}

// Modes 0..3 put a channel into bits 13-14 of a selector, while -1 and -2 write a fixed value
// after selecting 0x8005 instead.
uint16_t channel_setup(Trelm& t, int mode, uint16_t c, uint16_t d) {
    uint16_t st = 0;
    st |= select(t, 0x8000);
    st |= mii_write(t, 1, QIV_PHY_MEAS_WINDOW, c);
    st |= select(t, 0x8100);
    st |= mii_write(t, 1, QIV_PHY_MEAS_WINDOW, d);
    st |= select(t, 0x000B);
    st |= mii_write(t, 1, QIV_PHY_MEAS_WINDOW, 0x8000);
    st |= select(t, 0x8005);
    if (mode >= 0) {
        st |= mii_write(t, 1, QIV_PHY_MEAS_WINDOW, 0x3000);
        st |= select(t, uint16_t((mode & 3) << 13 | 0x0005));
        st |= mii_write(t, 1, QIV_PHY_MEAS_WINDOW, 0x2000);
    } else {
        st |= mii_write(t, 1, QIV_PHY_MEAS_WINDOW, mode == -1 ? 0x2000 : 0x3000);
    }
    st |= mii_write(t, 1, MII_REG_1000_CONTROL, 0x9300);
    st |= mii_write(t, 1, MII_REG_1000_CONTROL, 0x9B00);
    // Mode -2 skips the settling wait, so line_quiet_check starts polling at once.
    if (mode != -2) wait_ms(t, 10);
    return st;
}

uint16_t line_quiet_check(Trelm& t) {
    // Without a known PHY the defaults 256 and 10 are used.
    uint16_t st = channel_setup(t, -2, 0xF8EF, t.phy ? t.phy->quiet_value : 256);
    uint16_t threshold = t.phy ? t.phy->quiet_threshold : 10;
    int count[4] = {};
    bool quiet[4] = {};
    uint16_t v[4] = {};
    // Up to 3150 sweeps of all four pairs, ending early once every pair is quiet. A pair becomes
    // quiet after two readings in a row at or under the threshold, and any reading above it
    // restarts its count.
    for (int sweep = 0; sweep < 42 * 75; ++sweep) {
        for (unsigned p = 0; p < 4; ++p) {
            st |= select(t, uint16_t(p << 13 | 0x0002));
            mii_read(t, 1, QIV_PHY_MEAS_WINDOW, v[p]);
            // Quiet pairs are still read on each sweep but no longer judged.
            if (quiet[p]) continue;
            if (v[p] > threshold) count[p] = 0;
            else ++count[p];
            if (count[p] > 1) quiet[p] = true;
        }
        if (quiet[0] && quiet[1] && quiet[2] && quiet[3]) break;
    }
    for (unsigned p = 0; p < 4; ++p)
        if (!quiet[p]) t.fault[p] = CD_FORCED;
    return st;
}

// Both ends are taken mod 64 and every value between them is written in turn, upward or downward
// without wrapping: 10 to 42 writes 33 values.
uint16_t phase_step(Trelm& t, int from, int to) {
    from &= 63;
    to &= 63;
    uint16_t st = select(t, 0x000B);
    for (int k = from;; k += (to > k ? 1 : -1)) {
        st |= mii_write(t, 1, QIV_PHY_MEAS_WINDOW, uint16_t(0x8000 | k << 6));
        if (k == to) break;
    }
    wait_ms(t, 10);
    return st;
}

// ---------------------------------------------------------------- captures

int32_t decode_sample(const PhyParams* p, uint16_t w1, uint16_t w2, unsigned index, uint16_t& status) {
    if (!p) {
        status |= st_unsupported;
        return 0;
    }
    unsigned width = sample_width(*p, index);
    uint32_t u;
    // Wide samples take 15 bits from w1 and the rest from the low bits of w2; narrow samples come
    // from w1 alone.
    if (width >= 16) u = (w1 & 0x7FFFu) | (uint32_t(w2) & ((1u << (width - 15)) - 1)) << 15;
    else u = w1 & ((1u << width) - 1);
    // Sign extension: width 17 with w1 = 0x7FFF and w2 = 3 gives u = 0x1FFFF, which reads as -1.
    if (u & (1u << (width - 1))) return int32_t(u) - int32_t(1u << width);
    return int32_t(u);
}

// Sets 0x0800 in WINDOW2, then reads 192 samples of two words each. Each sample is added into
// every other slot of dest, so the two phases can interleave and the caller must clear dest first.
// A capture whose magnitudes sum to 0 sets st_zero_capture.
uint16_t capture(Trelm& t, unsigned ch, int32_t* dest) {
    uint16_t st = select(t, uint16_t(ch << 13 | 0x0300));
    uint16_t v = 0;
    mii_read(t, 1, QIV_PHY_MEAS_WINDOW2, v);
    st |= mii_write(t, 1, QIV_PHY_MEAS_WINDOW2, uint16_t(v | 0x0800));
    int64_t total = 0;
    for (unsigned i = 0; i < 192; ++i) {
        uint16_t w1 = 0, w2 = 0;
        mii_read(t, 1, QIV_PHY_MEAS_WINDOW, w1);
        mii_read(t, 1, QIV_PHY_MEAS_WINDOW, w2);
        int32_t s = decode_sample(t.phy, w1, w2, i, st);
        dest[2 * i] += s;
        total += s < 0 ? -int64_t(s) : s;
    }
    if (total == 0) st |= st_zero_capture;
    return st;
}

uint16_t averaged_recording(Trelm& t, unsigned ch, int32_t* dest, int wanted, int noise_limit, bool noise_check,
                            AvgRecord& r) {
    uint16_t st = 0;
    // At most wanted + 35 rounds. Each round reads a noise value, triggers with 0x0080 and reads
    // again, and captures only when both values are within noise_limit or no check is asked for.
    for (int n = 0; n < wanted + 35; ++n) {
        // Presetting from the record keeps the last noise values if a read times out.
        uint16_t a = uint16_t(r.noise_a), b = uint16_t(r.noise_b), v = 0;
        st |= select(t, uint16_t(ch << 13 | 0x0002));
        mii_read(t, 1, QIV_PHY_MEAS_WINDOW, a);
        st |= select(t, uint16_t(ch << 13 | 0x0300));
        mii_read(t, 1, QIV_PHY_MEAS_WINDOW2, v);
        st |= mii_write(t, 1, QIV_PHY_MEAS_WINDOW2, uint16_t(v | 0x0080));
        st |= select(t, uint16_t(ch << 13 | 0x0002));
        mii_read(t, 1, QIV_PHY_MEAS_WINDOW, b);
        r.noise_a = int16_t(a);
        r.noise_b = int16_t(b);
        if (!noise_check || (r.noise_a <= noise_limit && r.noise_b <= noise_limit)) {
            ++r.attempts;
            st |= capture(t, ch, dest);
            if (++r.captures >= wanted) {
                r.state = 1;
                break;
            }
        } else if (++r.noisy > 35) {
            r.state = -1;
            break;
        }
    }
    // A record still in state -99 reached neither end and is flagged st_pending.
    if (r.state == -99) st |= st_pending;
    return st;
}

void average_capture(int32_t* dest, int captures) {
    // The shift floors, so a sum of -5 over 2 captures gives -3 where integer division gives -2;
    // captures must be nonzero.
    for (unsigned i = 0; i < 192; ++i) dest[2 * i] = ((dest[2 * i] * 256) / captures) >> 8;
}

void remove_baseline(int32_t* dest) {
    int32_t sum = 0;
    // The mean of the last 20 samples, 172..191, is taken as the baseline and subtracted from all
    // 192.
    for (unsigned i = 172; i < 192; ++i) sum += dest[2 * i];
    int32_t m = ((sum * 256) / 20) >> 8;
    for (unsigned i = 0; i < 192; ++i) dest[2 * i] -= m;
}

void fresh_recording(Trelm& t) {
    for (auto& row : t.avg)
        for (AvgRecord& r : row) r = AvgRecord{};
    for (uint16_t& n : t.nload) n = 0;
    // wave holds four records of `positions` entries; without it only the counters are reset.
    if (t.wave) std::memset(t.wave, 0, sizeof(int32_t) * 4 * positions);
}

uint16_t loop_loop_get_taps(Trelm& t, unsigned first, int noise_limit, int bank, int mode, int wanted,
                            bool single_phase) {
    uint16_t st = 0;
    t.numph = single_phase ? 1 : 2;
    trace(t, "loop_loop_get_taps txmt_channel%x \n", first);
    // Passes run for w = numph-1 down to 0, and each pass uses avg bank w + bank.
    for (int w = t.numph - 1; w >= 0; --w) {
        t.phase_done = 1;
        for (unsigned ch = first; ch < 4; ++ch) {
            trace(t, "fault_mode = %x \n", t.fault[ch]);
            bool record = true;
            // Mode 0 skips forced pairs, skips pairs other than first unless flags has 4 set, and
            // skips pairs already loaded numph times. Mode 1 skips any pair with a low fault bit
            // set. Any other mode records every pair from first on.
            if (mode == 0)
                record = !(t.fault[ch] & CD_FORCED) && !(ch != first && !(t.flags & 4)) && t.nload[ch] < t.numph;
            else if (mode == 1)
                record = !(t.fault[ch] & 0x000F) && t.nload[ch] < t.numph;
            if (!record) continue;
            // Odd positions for the first phase, even ones for the second.
            int32_t* dest = t.wave + ch * positions + 1 - (t.nload[ch] ? 1 : 0);
            AvgRecord& r = t.avg[w + bank][ch];
            st |= averaged_recording(t, ch, dest, wanted, noise_limit, !single_phase, r);
            // With no accepted capture, one raw capture is added instead, so the slot is not left
            // empty.
            if (r.captures != 0) average_capture(dest, r.captures);
            else st |= capture(t, ch, dest);
            remove_baseline(dest);
            // Only a record that reached wanted captures counts as a load. phase_done stays 1 only
            // when each pair recorded in this pass has all its loads.
            if (r.state == 1) ++t.nload[ch];
            trace(t, "nload %x numph %x \n", t.nload[ch], t.numph);
            if (t.nload[ch] < t.numph) t.phase_done = 0;
        }
        if (t.numph == 2) {
            // With two phases, the first pass moves the phase 32 steps on and the second walks it
            // back to 0: phase 10 goes to 42, then from 42 down to 0.
            int to = w == t.numph - 1 ? t.phase + 32 : 0;
            st |= phase_step(t, t.phase, to);
            t.phase = to & 63;
        }
    }
    return st;
}

}  // namespace qiv::trelm
