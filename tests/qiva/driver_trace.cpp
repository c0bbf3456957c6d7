/*
 * Turns a recorded port trace into the driver's own steps and compares them with a hand-written
 * Script. The constructor's filter sends accesses to the timer ports to a shared Waits decoder and
 * keeps them out of the log. It files what the decoder has gathered under the index of the next
 * record the log keeps. steps() puts those waits back among the kept accesses, can leave out
 * interrupt-handler runs, and folds each MII command, its busy polls and its result read into one
 * step. Script only builds Step objects; Matcher walks them against the steps and fills a Seen
 * that later computed values and conditions read; failures go to gtest with a listing made by
 * describe.
 */
#include "tests/qiva/driver_trace.h"

#include <cstdio>

namespace qiv::test {

namespace {

// Standard PC interval timer ports: channel 0 data and the mode/command register. The filter in
// the constructor treats every port from the first through the last as a timer access, so channels
// 1 and 2 land in Waits::timer too.
constexpr uint16_t pit_data = 0x40, pit_command = 0x43;
constexpr uint8_t pit_latch_channel0 = 0x00;
// The least drop of the down-counting channel 0 count, from the count a unit started with, that
// ends the unit.
constexpr uint16_t counts_per_unit = 2387;
// MIICTL bits tested when folding MII frames: a command write counts as a frame only with the busy
// bit set, and the write bit picks write over read.
constexpr uint32_t mii_busy = 0x10, mii_write_bit = 0x20;
// Upper bound on (wait, read MIICTL) rounds examined for one MII frame before the fold stops
// looking for the busy bit to clear.
constexpr unsigned mii_busy_rounds = 512;

// Returns nullptr for offsets not in the table; port_text then falls back to a plain REGxx name.
const char* register_name(uint16_t offset) {
    // Built once on first call. Besides the register offsets it names the two 16-bit halves the
    // tests access at offset 0x62 and offset 0x7A.
    static const std::map<uint16_t, const char*> names = {
        {reg::TXCTL, "TXCTL"},       {reg::TXDESC, "TXDESC"}, {reg::REG08, "REG08"},     {reg::RXCTL, "RXCTL"},
        {reg::RXDESC, "RXDESC"},     {reg::REG18, "REG18"},   {reg::INTSTS, "INTSTS"},   {reg::INTMASK, "INTMASK"},
        {reg::CHIPCTL, "CHIPCTL"},   {reg::PMCTL, "PMCTL"},   {reg::REG34, "REG34"},     {reg::REG38, "REG38"},
        {reg::EECTL, "EECTL"},       {reg::STACTL, "STACTL"}, {reg::MIICTL, "MIICTL"},   {reg::REG48, "REG48"},
        {reg::REG4C, "REG4C"},       {reg::TXMACCTL, "TXMACCTL"}, {reg::REG54, "REG54"}, {reg::RGDELAY, "RGDELAY"},
        {reg::REG5C, "REG5C"},       {reg::RXMACCTL, "RXMACCTL"}, {reg::STADDR, "STADDR"}, {reg::HASH0, "HASH0"},
        {reg::HASH1, "HASH1"},       {reg::WUFCTL, "WUFCTL"}, {reg::WUFDATA, "WUFDATA"}, {reg::REG78, "REG78"},
        {reg::REG7C, "REG7C"},       {0x62, "RXMACCTL+2"},    {0x7A, "REG78+2"},
    };
    auto it = names.find(offset);
    return it == names.end() ? nullptr : it->second;
}

// Names a port relative to the I/O window of 0x80 bytes at `io`. For example, with io 0xE000, port
// 0xE062 gives "RXMACCTL+2", 0xE001 gives "REG01" and 0x0043 gives "port 0x0043".
std::string port_text(uint16_t port, uint16_t io) {
    char buf[32];
    if (port >= io && port < io + 0x80) {
        if (const char* n = register_name(uint16_t(port - io))) return n;
        std::snprintf(buf, sizeof buf, "REG%02X", unsigned(port - io));
    } else {
        std::snprintf(buf, sizeof buf, "port 0x%04X", port);
    }
    return buf;
}

// Zero-padded to `digits` hex digits; describe passes width/4, so an 8-bit access prints two
// digits. The buffer holds "0x" plus eight digits.
std::string hex(uint32_t v, int digits = 8) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

}  // namespace

// ---------------------------------------------------------------- recording

// The interval timer's latches, decoded as they come: the driver's waits never reach the list of
// records, only what they came to before each record kept.
struct DriverTrace::Waits {
    // What the decoder had accumulated when a non-timer record arrived, stored in `before` and
    // later turned into one wait step.
    struct Mark {
        unsigned units = 0;
        bool open = false;  // a unit was still running when the next record came
        std::string fault;
        sim::Nanos time = 0;
    };
    // Keyed by `kept`, which counts the records the filter let through, so a key is the index that
    // record has in log_.records().
    std::map<size_t, Mark> before;  // by the index of the record kept next
    size_t kept = 0;
    // Decoder state carried across records: completed units, whether a unit is running from
    // `start`, the latch phase with its low byte, the faults seen, and the time of the first timer
    // access since the last take().
    unsigned units = 0;
    bool in_unit = false;
    uint16_t start = 0;
    int phase = 0;  // of a latch: 0 command, 1 low byte, 2 high byte
    uint8_t low = 0;
    std::string fault;
    sim::Nanos time = 0;

    // True when anything would make a wait step: counted units, a running unit, a half-read latch,
    // or a fault.
    bool pending() const { return units || in_unit || phase || !fault.empty(); }
    // Hands over the counts and faults and resets them, but leaves `in_unit`, `phase` and `start`
    // alone, so a unit running across a port access goes on counting into the next mark. `time` is
    // also kept; timer() only refreshes it once pending() is false again.
    Mark take() {
        Mark m{units, in_unit || phase != 0, fault, time};
        units = 0;
        fault.clear();
        return m;
    }
    void timer(const sim::TraceRecord& r) {
        // Stamps the wait with the time of its first timer access, not of the access that
        // completed it.
        if (!pending()) time = r.time;
        if (r.kind == sim::TraceRecord::Kind::out && r.port == pit_command) {
            if (phase != 0) fault += " a latch command before the last count was read;";
            if (r.value != pit_latch_channel0) fault += " a timer command other than the channel 0 latch;";
            phase = 1;
        } else if (r.kind == sim::TraceRecord::Kind::in && r.port == pit_data && phase == 1) {
            low = uint8_t(r.value);
            phase = 2;
        } else if (r.kind == sim::TraceRecord::Kind::in && r.port == pit_data && phase == 2) {
            phase = 0;
            // The counter counts down, so `start - count` in 16 bits is the elapsed count even
            // across wrap. For example, start 0x0100 and count 0xF6B0 give 0x0A50 = 2640, which is
            // at least 2387 and ends the unit.
            uint16_t count = uint16_t(low | (r.value & 0xFF) << 8);
            // The first full latch starts a unit. After a unit ends, the next full latch starts
            // the following one rather than reusing the ending count.
            if (!in_unit) {
                start = count;
                in_unit = true;
            } else if (uint16_t(start - count) >= counts_per_unit) {
                ++units;
                in_unit = false;
            }
        } else {
            fault += " a timer access outside a latch;";
        }
    }
};

// The filter returns false to keep a record out of the log. Event records are dropped without
// touching the decoder. Timer accesses only update the decoder, and any other access first files
// the pending wait under its own index.
DriverTrace::DriverTrace(uint16_t io)
    : io_(io), waits_(std::make_shared<Waits>()), log_([w = waits_](const sim::TraceRecord& r) {
          if (r.kind == sim::TraceRecord::Kind::event) return false;
          if (r.port >= pit_data && r.port <= pit_command) {
              w->timer(r);
              return false;
          }
          if (w->pending()) w->before[w->kept] = w->take();
          ++w->kept;
          return true;
      }) {}

// `from` and `to` are record indices such as mark() returns, not step indices; `to` is clamped to
// the recording.
std::vector<DriverStep> DriverTrace::steps(size_t from, size_t to, bool without_interrupts) const {
    using K = DriverStep::Kind;
    const auto& records = log_.records();
    to = std::min(to, records.size());
    std::vector<DriverStep> raw;
    auto add_wait = [&raw](const Waits::Mark& m) {
        DriverStep w;
        w.kind = K::wait;
        w.value = m.units;
        w.time = m.time;
        w.fault = m.fault;
        if (m.open) w.fault += " open;";  // checked once interrupts are taken out
        raw.push_back(w);
    };
    for (size_t i = from; i < to; ++i) {
        // A filed wait goes before the record it was filed under, which restores the order in
        // which the driver did things.
        if (auto m = waits_->before.find(i); m != waits_->before.end()) add_wait(m->second);
        const sim::TraceRecord& r = records[i];
        DriverStep s;
        s.kind = r.kind == sim::TraceRecord::Kind::in ? K::in : K::out;
        s.port = r.port;
        s.width = r.width;
        s.value = r.value;
        s.time = r.time;
        // A record repeated more than once is kept as one step with a fault, so it cannot match a
        // script.
        if (r.repeat != 1) s.fault = " a repeated access;";
        raw.push_back(s);
    }
    // A wait still pending at the very end of the recording has no kept record to be filed under,
    // so it is added from the live decoder state. This happens only when the range reaches the
    // end.
    if (to == records.size() && waits_->pending()) {
        Waits::Mark m{waits_->units, waits_->in_unit || waits_->phase != 0, waits_->fault, waits_->time};
        add_wait(m);
    }

    const uint16_t intmask = uint16_t(io_ + reg::INTMASK), miictl = uint16_t(io_ + reg::MIICTL);
    if (without_interrupts) {
        std::vector<DriverStep> kept;
        for (size_t i = 0; i < raw.size(); ++i) {
            const DriverStep& s = raw[i];
            // An INTMASK write of 0 opens a handler run. Everything up to and including the next
            // nonzero INTMASK write is dropped. If no such write follows, the claim is kept and
            // scanning goes on from the next step.
            if (s.kind == K::out && s.port == intmask && s.value == 0) {
                size_t j = i + 1;
                while (j < raw.size() && !(raw[j].kind == K::out && raw[j].port == intmask && raw[j].value != 0)) ++j;
                if (j < raw.size()) {
                    i = j;
                    continue;
                }
            }
            kept.push_back(s);
        }
        raw.clear();
        for (DriverStep& s : kept) {
            // Waits that were split by a dropped run are joined. For example, "wait 1 open;"
            // followed by "wait 2" becomes "wait 3": the first wait's open mark no longer applies
            // because its unit went on. The second wait's fault carries over.
            if (s.kind == K::wait && !raw.empty() && raw.back().kind == K::wait) {
                DriverStep& w = raw.back();
                std::string f = w.fault;
                if (auto at = f.find(" open;"); at != std::string::npos) f.erase(at, 6);
                w.value += s.value;
                w.fault = f + s.fault;
                continue;
            }
            raw.push_back(s);
        }
    }
    // A wait that a step of the driver broke off.
    for (size_t i = 0; i + 1 < raw.size(); ++i)
        if (raw[i].kind == K::wait)
            if (auto at = raw[i].fault.find(" open;"); at != std::string::npos)
                raw[i].fault.replace(at, 6, " broken off before its unit was up;");

    // MII frames.
    std::vector<DriverStep> out;
    // Only the last wait may stay open: it may simply not have finished when the recording
    // stopped. Any earlier open wait was followed by a driver step.
    for (size_t i = 0; i < raw.size(); ++i) {
        const DriverStep& s = raw[i];
        // A 32-bit MIICTL write with the busy bit set starts a frame. For example, 0x90000070 has
        // busy 0x10 and write 0x20 set, phy (0x70>>6)&31 = 1, reg 0 and data 0x9000, and it
        // describes as "MII write phy 1 reg 0x00 0x9000".
        if (!(s.kind == K::out && s.port == miictl && s.width == 32 && (s.value & mii_busy))) {
            out.push_back(s);
            continue;
        }
        DriverStep m;
        m.kind = (s.value & mii_write_bit) ? K::mii_write : K::mii_read;
        m.phy = uint8_t((s.value >> 6) & 31);
        m.reg = uint8_t((s.value >> 11) & 31);
        m.value = s.value >> 16;
        m.time = s.time;
        if (s.value & 0x0F) m.fault += " command bits 3..0 not 0;";
        if (m.kind == K::mii_read && (s.value >> 16)) m.fault += " a read command with data;";
        // `j` walks the steps that follow. Each round must be exactly a fault-free wait of one
        // unit and then a 32-bit MIICTL read; a round ends the loop when its read shows busy
        // clear.
        size_t j = i + 1;
        unsigned rounds = 0;
        bool busy = true;
        while (busy && rounds < mii_busy_rounds) {
            if (j + 1 >= raw.size() || raw[j].kind != K::wait || raw[j].value != 1 || !raw[j].fault.empty() ||
                raw[j + 1].kind != K::in || raw[j + 1].port != miictl || raw[j + 1].width != 32) {
                m.fault += " not a wait of one unit and a read of MIICTL in round " + std::to_string(rounds + 1) + ";";
                break;
            }
            busy = (raw[j + 1].value & mii_busy) != 0;
            j += 2;
            ++rounds;
        }
        // After a clean poll there must be one more MIICTL read. For a read frame, its upper 16
        // bits replace the data of the command.
        if (m.fault.empty()) {
            if (j >= raw.size() || raw[j].kind != K::in || raw[j].port != miictl || raw[j].width != 32) {
                m.fault += " no read of the result;";
            } else {
                if (m.kind == K::mii_read) m.value = raw[j].value >> 16;
                ++j;
            }
        }
        out.push_back(m);
        // Resumes after the last step the frame consumed. After a fault, the steps that did not
        // fit are emitted again as ordinary steps.
        i = j - 1;
    }
    return out;
}

// ---------------------------------------------------------------- text

std::string describe(const DriverStep& s, uint16_t io) {
    using K = DriverStep::Kind;
    // The switch covers every Kind, so `buf` is always written before it is copied.
    char buf[96];
    switch (s.kind) {
        case K::in:
        case K::out:
            std::snprintf(buf, sizeof buf, "%s%u %s %s", s.kind == K::in ? "IN" : "OUT", s.width,
                          port_text(s.port, io).c_str(), hex(s.value, s.width / 4).c_str());
            break;
        case K::mii_read:
        case K::mii_write:
            std::snprintf(buf, sizeof buf, "MII %s phy %u reg 0x%02X %s", s.kind == K::mii_read ? "read" : "write",
                          s.phy, s.reg, hex(s.value, 4).c_str());
            break;
        case K::wait: std::snprintf(buf, sizeof buf, "wait %u", s.value); break;
    }
    std::string t = buf;
    if (!s.fault.empty()) t += "  <-- FAULT:" + s.fault;
    return t;
}

std::string listing(const std::vector<DriverStep>& steps, uint16_t io, size_t from, size_t to) {
    std::string out;
    to = std::min(to, steps.size());
    for (size_t i = from; i < to; ++i) {
        char n[400];
        // Prints the step index, then the time converted from nanoseconds to milliseconds with
        // three decimals.
        std::snprintf(n, sizeof n, "%6zu  %10.3f ms  ", i, double(steps[i].time) / 1e6);
        out += n + describe(steps[i], io) + "\n";
    }
    return out;
}

// Returns 0 for a port not read yet, so a set() on an unread register expects just the bits.
uint32_t Seen::last_in(uint16_t port) const {
    auto it = in.find(port);
    return it == in.end() ? 0 : it->second;
}

uint16_t Seen::last_mii(uint8_t phy, uint8_t reg) const {
    auto it = mii.find({phy, reg});
    return it == mii.end() ? 0 : it->second;
}

// ---------------------------------------------------------------- scripts

struct Script::Step {
    // The Kind a step was built as decides which of the fields below the Matcher reads.
    enum class Kind { out, in, in_poll, wait, mii_read, mii_write, mii_poll, when, either } kind;
    uint16_t port = 0;  // absolute
    uint8_t width = 32;
    // Evaluated only at match time, against the Seen built up so far.
    Value value;
    // Shown in failures. For fixed values it ends in the hex value, which the Matcher checks
    // before it appends " = value".
    std::string text;
    std::string symbol;
    uint32_t mask = 0;
    bool want = false;
    bool wait_each = false;  // polls: the wait follows every read, the last one too
    // Poll steps use this as the read limit; wait steps use it as the number of units.
    unsigned rounds = 0;
    uint8_t phy = 0, reg = 0;
    Condition condition;
    // A when step holds one script here and an either step holds two.
    std::vector<Script> subs;
};

// Steps are shared pointers, so append() shares its Step objects with the script it copies from.
Script& Script::add(std::shared_ptr<Step> s) {
    steps_.push_back(std::move(s));
    return *this;
}

Script& Script::port_out(uint16_t port, Value value, std::string text, uint8_t width) {
    auto s = std::make_shared<Step>();
    s->kind = Step::Kind::out;
    s->port = port;
    s->width = width;
    s->value = std::move(value);
    s->text = "OUT" + std::to_string(width) + " " + port_text(port, io_) + " " + text;
    return add(s);
}

Script& Script::port_out(uint16_t port, uint32_t value, uint8_t width) {
    // The text is the hex of the value at the access width, which lets a mismatch report skip
    // repeating the value.
    return port_out(port, [value](const Seen&) { return value; }, hex(value, width / 4), width);
}

Script& Script::port_in(uint16_t port, uint8_t width) {
    auto s = std::make_shared<Step>();
    s->kind = Step::Kind::in;
    s->port = port;
    s->width = width;
    s->text = "IN" + std::to_string(width) + " " + port_text(port, io_);
    return add(s);
}

Script& Script::out(uint16_t r, uint32_t value, uint8_t width) { return port_out(uint16_t(io_ + r), value, width); }
Script& Script::out(uint16_t r, Value value, std::string text, uint8_t width) {
    return port_out(uint16_t(io_ + r), std::move(value), std::move(text), width);
}
Script& Script::in(uint16_t r, uint8_t width) { return port_in(uint16_t(io_ + r), width); }

Script& Script::out_symbol(uint16_t r, std::string symbol) {
    auto s = std::make_shared<Step>();
    s->kind = Step::Kind::out;
    s->port = uint16_t(io_ + r);
    s->symbol = symbol;
    // Has no Value: the Matcher binds the symbol on the first matching write and demands the same
    // value afterwards. The width stays at the 32-bit default.
    s->text = "OUT32 " + port_text(s->port, io_) + " <" + symbol + ">";
    return add(s);
}

Script& Script::set(uint16_t r, uint32_t bits) {
    uint16_t port = uint16_t(io_ + r);
    in(r);
    // The value is computed when matching, from the value the preceding IN step recorded in Seen
    // for the same port.
    return out(r, [port, bits](const Seen& s) { return s.last_in(port) | bits; }, "(read | " + hex(bits) + ")");
}

Script& Script::clear(uint16_t r, uint32_t bits) {
    uint16_t port = uint16_t(io_ + r);
    in(r);
    return out(r, [port, bits](const Seen& s) { return s.last_in(port) & ~bits; }, "(read & ~" + hex(bits) + ")");
}

Script& Script::in_poll(uint16_t r, uint32_t mask, bool want, unsigned rounds) {
    auto s = std::make_shared<Step>();
    s->kind = Step::Kind::in_poll;
    s->port = uint16_t(io_ + r);
    s->mask = mask;
    s->want = want;
    s->rounds = rounds;
    s->text = "poll " + port_text(s->port, io_) + " until (value & " + hex(mask) + ") " + (want ? "!= 0" : "== 0");
    return add(s);
}

Script& Script::in_wait_poll(uint16_t r, uint32_t mask, bool want, unsigned rounds) {
    in_poll(r, mask, want, rounds);
    // The flag is set on the step in_poll just added, which must still be last.
    steps_.back()->wait_each = true;
    steps_.back()->text += ", a wait after each read";
    return *this;
}

Script& Script::wait(unsigned units) {
    auto s = std::make_shared<Step>();
    s->kind = Step::Kind::wait;
    s->rounds = units;
    s->text = "wait " + std::to_string(units);
    return add(s);
}

Script& Script::mii_read(uint8_t phy, uint8_t r) {
    auto s = std::make_shared<Step>();
    s->kind = Step::Kind::mii_read;
    s->phy = phy;
    s->reg = r;
    char buf[48];
    std::snprintf(buf, sizeof buf, "MII read phy %u reg 0x%02X", phy, r);
    s->text = buf;
    return add(s);
}

Script& Script::mii_write(uint8_t phy, uint8_t r, Value value, std::string text) {
    auto s = std::make_shared<Step>();
    s->kind = Step::Kind::mii_write;
    s->phy = phy;
    s->reg = r;
    s->value = std::move(value);
    char buf[48];
    std::snprintf(buf, sizeof buf, "MII write phy %u reg 0x%02X ", phy, r);
    s->text = buf + text;
    return add(s);
}

Script& Script::mii_write(uint8_t phy, uint8_t r, uint16_t value) {
    return mii_write(phy, r, [value](const Seen&) { return value; }, hex(value, 4));
}

Script& Script::mii_modify(uint8_t phy, uint8_t r, uint16_t value, uint16_t mask) {
    mii_read(phy, r);
    // Computed from the MII read just added, which the Matcher records in Seen for (phy, reg)
    // before the write is checked.
    return mii_write(
        phy, r, [phy, r, value, mask](const Seen& s) { return uint32_t((s.last_mii(phy, r) & ~mask) | (value & mask)); },
        "(read & ~" + hex(mask, 4) + " | " + hex(value & mask, 4) + ")");
}

Script& Script::mii_poll(uint8_t phy, uint8_t r, uint16_t mask, bool want, unsigned rounds) {
    auto s = std::make_shared<Step>();
    s->kind = Step::Kind::mii_poll;
    s->phy = phy;
    s->reg = r;
    s->mask = mask;
    s->want = want;
    s->rounds = rounds;
    char buf[96];
    std::snprintf(buf, sizeof buf, "MII poll phy %u reg 0x%02X until (value & 0x%04X) %s", phy, r, mask,
                  want ? "!= 0" : "== 0");
    s->text = buf;
    return add(s);
}

Script& Script::when(Condition condition, std::string text, Script then) {
    auto s = std::make_shared<Step>();
    s->kind = Step::Kind::when;
    s->condition = std::move(condition);
    s->text = "when " + text;
    s->subs.push_back(std::move(then));
    return add(s);
}

Script& Script::either_order(Script a, Script b) {
    auto s = std::make_shared<Step>();
    s->kind = Step::Kind::either;
    s->text = "in either order";
    s->subs.push_back(std::move(a));
    s->subs.push_back(std::move(b));
    return add(s);
}

Script& Script::append(const Script& more) {
    for (const auto& s : more.steps_) steps_.push_back(s);
    return *this;
}

// ---------------------------------------------------------------- comparison

namespace {

// Walks a Script against `actual` from `at`. `seen` belongs to the caller and keeps what was read
// across several calls. On failure, `error_at` holds the step index the message refers to.
struct Matcher {
    const std::vector<DriverStep>& actual;
    uint16_t io;
    size_t at;
    Seen& seen;
    size_t matched = 0;  // expected steps matched so far
    std::string error;
    size_t error_at = 0;

    bool fail(const std::string& expected, const std::string& why) {
        error = "expected " + expected + "\n     got " +
                (at < actual.size() ? describe(actual[at], io) : std::string("the end of the steps")) +
                (why.empty() ? "" : "\n     (" + why + ")");
        error_at = at;
        return false;
    }

    // A step with a fault never matches, whatever its kind.
    const DriverStep* next(DriverStep::Kind kind) {
        if (at >= actual.size()) return nullptr;
        const DriverStep& s = actual[at];
        if (s.kind != kind || !s.fault.empty()) return nullptr;
        return &s;
    }

    bool port_step(const Script::Step& e) {
        using K = DriverStep::Kind;
        bool is_out = e.kind == Script::Step::Kind::out;
        const DriverStep* s = next(is_out ? K::out : K::in);
        if (!s || s->port != e.port || s->width != e.width) return fail(e.text, "");
        if (is_out) {
            if (!e.symbol.empty()) {
                auto b = seen.symbols.find(e.symbol);
                // The first write of a symbol binds it; a later write must repeat the bound value.
                if (b != seen.symbols.end() && b->second != s->value)
                    return fail(e.text, "<" + e.symbol + "> was " + hex(b->second) + " before");
                seen.symbols[e.symbol] = s->value;
            } else {
                uint32_t want = e.value(seen);
                std::string value = hex(want, e.width / 4);
                // Checks whether the step text already ends with the expected value, as it does
                // for fixed values, so the failure text does not show it twice.
                bool shown = e.text.size() >= value.size() && e.text.compare(e.text.size() - value.size(), value.size(), value) == 0;
                if (s->value != want) return fail(shown ? e.text : e.text + " = " + value, "");
            }
        } else {
            seen.in[s->port] = s->value;
        }
        ++at;
        return true;
    }

    bool wait_step(unsigned units, const std::string& text) {
        const DriverStep* s = next(DriverStep::Kind::wait);
        if (!s || s->value != units) return fail(text, "");
        ++at;
        return true;
    }

    bool mii_step(const Script::Step& e, bool write) {
        const DriverStep* s = next(write ? DriverStep::Kind::mii_write : DriverStep::Kind::mii_read);
        if (!s || s->phy != e.phy || s->reg != e.reg) return fail(e.text, "");
        if (write) {
            uint32_t want = e.value(seen) & 0xFFFF;
            std::string value = hex(want, 4);
            bool shown = e.text.size() >= value.size() && e.text.compare(e.text.size() - value.size(), value.size(), value) == 0;
            if (s->value != want) return fail(shown ? e.text : e.text + " = " + value, "");
        } else {
            // Only MII reads are recorded for later modify-writes and conditions; writes leave
            // Seen unchanged.
            seen.mii[{s->phy, s->reg}] = uint16_t(s->value);
        }
        ++at;
        return true;
    }

    // Example with want false and mask 0x10: a read of 0x10 is not done and needs "wait 1", then a
    // read of 0 is done and ends the step without a wait unless wait_each is set. Reaching
    // `rounds` reads also ends the step as matched, and with rounds 0 only a satisfying read or a
    // mismatch ends it.
    bool poll_step(const Script::Step& e, bool mii) {
        for (unsigned round = 1;; ++round) {
            uint32_t v;
            if (mii) {
                const DriverStep* s = next(DriverStep::Kind::mii_read);
                if (!s || s->phy != e.phy || s->reg != e.reg)
                    return fail(e.text, "read " + std::to_string(round) + " of the poll");
                v = s->value;
                seen.mii[{s->phy, s->reg}] = uint16_t(v);
            } else {
                const DriverStep* s = next(DriverStep::Kind::in);
                // Register polls expect 32-bit reads only; MII polls do not check width.
                if (!s || s->port != e.port || s->width != 32)
                    return fail(e.text, "read " + std::to_string(round) + " of the poll");
                v = s->value;
                seen.in[s->port] = v;
            }
            ++at;
            bool done = ((v & e.mask) != 0) == e.want;
            if (done && !e.wait_each) return true;
            if (!wait_step(1, "wait 1 after read " + std::to_string(round) + " of: " + e.text)) return false;
            if (done || round == e.rounds) return true;
        }
    }

    bool run(const Script& script) {
        for (const auto& e : script.steps()) {
            using SK = Script::Step::Kind;
            bool ok = true;
            switch (e->kind) {
                case SK::out:
                case SK::in: ok = port_step(*e); break;
                case SK::in_poll: ok = poll_step(*e, false); break;
                case SK::mii_poll: ok = poll_step(*e, true); break;
                case SK::wait: ok = wait_step(e->rounds, e->text); break;
                case SK::mii_read: ok = mii_step(*e, false); break;
                case SK::mii_write: ok = mii_step(*e, true); break;
                case SK::when:
                    // A false condition skips the sub-script, yet the when step still counts as
                    // matched.
                    if (e->condition(seen)) ok = run(e->subs[0]);
                    break;
                case SK::either: {
                    // Saves the position, the count and a copy of Seen so the second order starts
                    // from the same state. If both orders fail, the error kept is the one from the
                    // first order.
                    size_t start = at, count = matched;
                    Seen before = seen;
                    if (run(e->subs[0]) && run(e->subs[1])) break;
                    std::string first_error = error;
                    size_t first_at = error_at;
                    at = start;
                    matched = count;
                    seen = before;
                    if (run(e->subs[1]) && run(e->subs[0])) break;
                    error = first_error + "\n     (nor in the other order)";
                    error_at = first_at;
                    ok = false;
                    break;
                }
            }
            if (!ok) return false;
            // Nested steps of when and either are counted as well as the step that holds them.
            ++matched;
        }
        return true;
    }
};

}  // namespace

size_t match_sequence(const std::vector<DriverStep>& actual, size_t at, const Script& expected, Seen& seen,
                      const std::string& what) {
    Matcher m{actual, expected.io(), at, seen};
    if (m.run(expected)) return m.at;
    // The listing shows up to eight steps before and after the difference, starting at 0 near the
    // front.
    size_t from = m.error_at > 8 ? m.error_at - 8 : 0;
    ADD_FAILURE() << what << ": differs at step " << m.error_at << " (after " << m.matched
                  << " expected steps matched):\n     " << m.error << "\nthe driver's steps around it:\n"
                  << listing(actual, expected.io(), from, m.error_at + 8);
    return SIZE_MAX;
}

void expect_sequence(const std::vector<DriverStep>& actual, const Script& expected, Seen& seen,
                     const std::string& what) {
    size_t end = match_sequence(actual, 0, expected, seen, what);
    // Extra steps are reported only when the match succeeded, with up to twelve of them listed.
    if (end != SIZE_MAX && end != actual.size())
        ADD_FAILURE() << what << ": " << actual.size() - end << " steps more than expected, from step " << end
                      << ":\n"
                      << listing(actual, expected.io(), end, end + 12);
}

}  // namespace qiv::test
