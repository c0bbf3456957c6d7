/*
 * Builds simulated DOS PCs that load PROTMAN.DOS and a QIVA.DOS driver on a named in-process wire.
 * Each is wrapped in a DriverStation that binds a protocol harness and reads the driver's counters
 * from its status table and information block. EchoSender pushes numbered frames of varied length
 * and buffer split through TransmitChain, keeps the expected echo of each in order, and matches
 * echoes in its receive-lookahead handler. EchoResponder sends each frame it receives back with
 * the addresses swapped. run_lockstepped runs one body per station on its own thread with gated
 * clocks, run_ndis_echo pairs a sender with a responder that way, and judge turns the counts into
 * a verdict.
 */
#include "instruments/wire_echo.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "sim/bench.h"
#include "sim/cpu/cpu.h"
#include "sim/dos/dos.h"
#include "sim/lockstep.h"
#include "sim/pc.h"
#include "sim/qiv/capture.h"
#include "sim/qiv/install.h"
#include "standards/ndis2.h"

namespace qiv::sim::ndis {

namespace {

// Offsets in the driver's tables: the public ones, and its information block's own.
constexpr uint16_t cc_service_chars = NDIS_CC_SPECIFIC_CHARS;
constexpr uint16_t cc_service_status = NDIS_CC_SPECIFIC_STATUS;
constexpr uint16_t ssc_current_address = NDIS_SSC_CURRENT_ADDRESS;
constexpr uint16_t sss_table_size = NDIS_SSS_TABLE_SIZE;  // the pointer to the information block follows the table
constexpr uint16_t sss_frames_received = NDIS_SSS_FRAMES_RECEIVED;
constexpr uint16_t sss_frames_transmitted = NDIS_SSS_FRAMES_TRANSMITTED;
constexpr uint16_t sss_frames_no_buffer = NDIS_SSS_FRAMES_NO_BUFFER;
constexpr uint16_t info_signature = 8;  // "SNMPSTK$" precedes the block
constexpr uint16_t info_received = 0x84;
constexpr uint16_t info_transmitted = 0xAC;
constexpr uint16_t info_refused = 0xDC;

std::runtime_error failed(const std::string& what) { return std::runtime_error(what); }

// How far one station's clock may run ahead of the other's: a frame reaches the other at most this
// late. Less than the time a driver takes for a frame, so that a station that catches up finds
// the frames of the other spread as they were sent, not bunched into its receive ring.
constexpr Nanos station_lag = 20 * us;

// Binary mode keeps the \r\n line ends of the DOS files exactly as given; a failure to open or
// write throws.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw failed("cannot write " + path.string());
}

// Splits `n` bytes into `k` pieces of nearly equal length (no empty piece).
std::vector<size_t> split(size_t n, size_t k) {
    // For example, ten bytes in three pieces get base 3 each, and the one left over goes to the
    // first, giving {4, 3, 3}; more pieces than bytes gives one-byte pieces.
    k = std::max<size_t>(1, std::min(k, n));
    std::vector<size_t> out(k, n / k);
    for (size_t i = 0; i < n % k; ++i) ++out[i];
    return out;
}

}  // namespace

// ---------------------------------------------------------------- set-up

bool indicated_frame(Pc& pc, ProtocolHarness& h, const Upcall& u, const std::vector<uint16_t>& blocks,
                     std::vector<uint8_t>& frame, std::string& why) {
    // The lookahead may already hold the whole frame; it is then cut to frame_size in case it
    // reaches past the frame.
    frame = u.lookahead;
    if (u.frame_size <= frame.size()) {
        frame.resize(u.frame_size);
        return true;
    }
    // Stale bytes must not pass for copied ones.
    uint32_t room = 0;
    // Covers the whole area the blocks span.
    for (uint16_t b : blocks) room += b;
    // The area at rx_off in the harness's segment is filled with 0xEE; if the memory is not
    // available, the fill is skipped.
    if (uint8_t* area = pc.memory(FarPtr{ProtocolHarness::rx_off, h.segment()}.linear(), room))
        std::fill(area, area + room, uint8_t(0xEE));
    // The transfer starts where the lookahead ends.
    uint16_t offset = uint16_t(frame.size());
    ProtocolHarness::Transfer t = h.transfer_data(offset, blocks);
    uint16_t want = uint16_t(u.frame_size - offset);
    // Anything short of success with exactly the missing bytes fails, with why naming the call; a
    // 100-byte frame with 64 bytes of lookahead, for example, must copy exactly 36.
    if (t.status != status::success || t.bytes_copied != want) {
        char line[128];
        std::snprintf(line, sizeof line, "TransferData from %u of a %u-byte frame: status 0x%04X, %u bytes copied",
                      unsigned(offset), unsigned(u.frame_size), unsigned(t.status), unsigned(t.bytes_copied));
        why = line;
        return false;
    }
    frame.insert(frame.end(), t.data.begin(), t.data.end());
    return true;
}


std::filesystem::path driver_beside_program() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without /proc/self/exe, falls back to a path relative to the working directory.
    return ec ? std::filesystem::path("QIVA.DOS") : self.parent_path() / "QIVA.DOS";
}

std::string format_mac(const MacAddress& m) {
    char s[24];
    std::snprintf(s, sizeof s, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return s;
}

// Only station_address and wire vary between stations; the rest describes the same adapter for
// every station.
std::string wire_station_bench(const std::string& wire, const MacAddress& mac) {
    return "name = \"ndis-wire\"\n"
           "[[adapter]]\n"
           "model = \"QivB\"\n"
           "io_base = 0xE800\n"
           "irq = 11\n"
           "station_address = \"" + format_mac(mac) + "\"\n"
           "medium = \"wire\"\n"
           "wire = \"" + wire + "\"\n"
           "[[adapter.phy]]\n"
           "id = \"0x001C/0xC912\"\n"
           "address = 1\n";
}

// mkdtemp fills in the XXXXXX and creates the directory; if it fails, path stays empty and the
// destructor removes nothing.
StationsDir::StationsDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (char* p = mkdtemp(tmpl.data())) path = p;
}

StationsDir::~StationsDir() {
    std::error_code ec;
    // Errors are collected in ec, so the destructor does not throw.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

// The process id keeps concurrent processes apart, and the atomic counter keeps calls apart within
// one process, from any thread.
std::string fresh_wire_name() {
    static std::atomic<unsigned> counter{0};
    return "ndis-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Each station gets its own DOS directory, dir/name, with its bench state under it; all stations
// share `wires`, so the same wire name connects them.
std::unique_ptr<Pc> wire_station_pc(const std::filesystem::path& dir, const std::string& name,
                                    const std::string& wire, const MacAddress& mac, const Clock::Gate& gate,
                                    std::shared_ptr<WireSpace> wires) {
    std::filesystem::path home = dir / name;
    std::filesystem::create_directories(home);
    BenchError error;
    auto bench = load_bench_text(wire_station_bench(wire, mac), name + ".toml", home / "state", error);
    if (!bench) throw failed("station bench: " + error.text());
    auto pc = std::make_unique<Pc>(*bench, PcSetup{name, std::move(wires), {}});
    // An empty gate leaves the clock ungated.
    if (gate) pc->clock().set_gate(gate);
    pc->set_dos_dir(home);
    return pc;
}

void prepare_dos_dir(const std::filesystem::path& dir, const StationSetup& setup) {
    std::error_code ec;
    std::filesystem::copy_file(setup.driver, dir / "QIVA.DOS", std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) throw failed("cannot copy the driver " + setup.driver.string() + ": " + ec.message());
    write_file(dir / "CONFIG.SYS", "DEVICE=PROTMAN.DOS\r\nDEVICE=QIVA.DOS\r\n");
    write_file(dir / "PROTOCOL.INI", setup.protocol_ini.empty()
                                         ? "[" + setup.section + "]\r\nDRIVERNAME = QIVA$\r\n"
                                         : setup.protocol_ini);
}

// Unless the PC has already booted, prepares its DOS directory and boots it with the protocol
// manager registered. It then binds to setup.section and, when setup.open holds, opens the
// adapter, sets the packet filter and adds each multicast address, in that order. Any status other
// than success throws with the call and status in the message.
DriverStation::DriverStation(Pc& pc, const StationSetup& setup) : pc_(pc) {
    if (!setup.booted) {
        prepare_dos_dir(pc.dos_dir(), setup);
        register_protman(pc.host_drivers());
        pc.boot();
    }
    ProtocolManager* protman = find_protman(pc);
    if (!protman) throw failed("the protocol manager did not load");
    protocol_ = std::make_unique<ProtocolHarness>(pc.cpu(), *protman);
    auto check = [](const char* what, uint16_t got) {
        if (got != status::success) {
            char line[96];
            std::snprintf(line, sizeof line, "%s: status 0x%04X", what, unsigned(got));
            throw failed(line);
        }
    };
    check(("bind to " + setup.section).c_str(), protocol_->bind(setup.section));
    if (!setup.open) return;
    check("OpenAdapter", protocol_->open());
    check("SetPacketFilter", protocol_->set_packet_filter(setup.packet_filter));
    for (const MacAddress& m : setup.multicast) check("AddMulticastAddress", protocol_->add_multicast(m));
}

DriverStation::~DriverStation() = default;

// Reads the far pointer to the specific status table from the common characteristics table.
FarPtr DriverStation::status_table() const {
    return FarPtr::from_packed(pc_.peek32((protocol_->mac_characteristics() + cc_service_status).linear()));
}

// The far pointer stored right after the status table leads to the signature, and the block begins
// info_signature bytes after it.
FarPtr DriverStation::info_block() const {
    FarPtr sig = FarPtr::from_packed(pc_.peek32((status_table() + sss_table_size).linear()));
    return sig + info_signature;
}

// Reads the current station address byte by byte from the specific characteristics table.
MacAddress DriverStation::address() const {
    FarPtr ssc = FarPtr::from_packed(pc_.peek32((protocol_->mac_characteristics() + cc_service_chars).linear()));
    MacAddress m{};
    for (uint16_t i = 0; i < 6; ++i) m[i] = pc_.peek8((ssc + uint16_t(ssc_current_address + i)).linear());
    return m;
}

DriverCounters DriverStation::counters() {
    // UpdateStatistics comes first, so the tables read below are current.
    uint16_t st = protocol_->update_statistics();
    if (st != status::success) {
        char line[64];
        std::snprintf(line, sizeof line, "UpdateStatistics: status 0x%04X", unsigned(st));
        throw failed(line);
    }
    DriverCounters c;
    FarPtr s = status_table(), i = info_block();
    // The status_* fields come from the public status table, the info_* fields from the driver's
    // own block.
    c.status_received = pc_.peek32((s + sss_frames_received).linear());
    c.status_transmitted = pc_.peek32((s + sss_frames_transmitted).linear());
    c.status_no_buffer = pc_.peek32((s + sss_frames_no_buffer).linear());
    c.info_received = pc_.peek32((i + info_received).linear());
    c.info_transmitted = pc_.peek32((i + info_transmitted).linear());
    c.info_refused = pc_.peek32((i + info_refused).linear());
    return c;
}

// ---------------------------------------------------------------- the frames

std::vector<uint8_t> echo_frame(const MacAddress& to, const MacAddress& from, uint32_t seq, uint16_t length) {
    // The frame holds the destination, the source, echo_type big-endian at 12, seq little-endian
    // at 14–17, length little-endian at 18–19, then bytes that depend only on seq and length;
    // length 60, for example, stores 60, 0 at offset 18.
    if (length < 20) throw std::invalid_argument("an echo frame has at least 20 bytes");
    std::vector<uint8_t> f(length);
    std::copy(to.begin(), to.end(), f.begin());
    std::copy(from.begin(), from.end(), f.begin() + 6);
    f[12] = uint8_t(echo_type >> 8);
    f[13] = uint8_t(echo_type);
    for (int i = 0; i < 4; ++i) f[14 + i] = uint8_t(seq >> (8 * i));
    f[18] = uint8_t(length);
    f[19] = uint8_t(length >> 8);
    // Generator state is seeded from seq and length; each payload byte is bits 16–23 of the next
    // state.
    uint32_t x = seq * 2654435761u + length;
    for (size_t i = 20; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        f[i] = uint8_t(x >> 16);
    }
    return f;
}

std::optional<uint32_t> echo_sequence(std::span<const uint8_t> f) {
    // Frames too short for the header, or of another type, give nullopt.
    if (f.size() < 20 || f[12] != uint8_t(echo_type >> 8) || f[13] != uint8_t(echo_type)) return std::nullopt;
    return uint32_t(f[14]) | uint32_t(f[15]) << 8 | uint32_t(f[16]) << 16 | uint32_t(f[17]) << 24;
}

// ---------------------------------------------------------------- the sender

EchoSender::EchoSender(DriverStation& station, const EchoOptions& options) : station_(station), options_(options) {
    // Sizes run from 20, the header echo_frame writes, up to 1514, with min_size no larger than
    // max_size.
    if (options.min_size < 20 || options.max_size > 1514 || options.min_size > options.max_size)
        throw std::invalid_argument("frame sizes from 20 to 1514 bytes, the smaller first");
    if (options.window == 0) throw std::invalid_argument("a window of at least one frame");
}

// Only the first fault_lines messages are kept; the counters still count what goes unrecorded.
void EchoSender::fault(const std::string& line) {
    if (result_.faults.size() < options_.fault_lines) result_.faults.push_back(line);
}

uint16_t EchoSender::on_lookahead(ProtocolHarness& h, Upcall& u) {
    // The rest of the frame in two blocks: a short one, then room for anything.
    std::vector<uint8_t> frame;
    std::string why;
    // The bytes beyond the lookahead, or 0 when the lookahead holds them all.
    uint16_t rest = uint16_t(u.frame_size > u.lookahead.size() ? u.frame_size - u.lookahead.size() : 0);
    // With 90 missing bytes, for example, the first block takes 30 and the 1514-byte block the
    // other 60.
    if (!indicated_frame(station_.pc(), h, u, {std::max<uint16_t>(1, uint16_t(rest / 3)), 1514}, frame, why)) {
        ++result_.corrupt;
        fault(why);
        return status::success;
    }
    auto seq = echo_sequence(frame);
    // A frame that is not an echo frame, or that did not come from options_.to, counts as other.
    if (!seq || !std::equal(options_.to.begin(), options_.to.end(), frame.begin() + 6)) {
        ++result_.other;
        return status::success;
    }
    // Echoes are taken to arrive in sending order, so every awaited sequence below the one that
    // came is written off as lost.
    while (!expected_seq_.empty() && expected_seq_.front() < *seq) {
        ++result_.lost;
        fault("the echo of frame " + std::to_string(expected_seq_.front()) + " never came");
        expected_.erase(expected_.begin());
        expected_seq_.erase(expected_seq_.begin());
    }
    // A duplicate, or an echo of a frame already written off, is not at the front and counts as
    // other.
    if (expected_seq_.empty() || expected_seq_.front() != *seq) {
        ++result_.other;
        fault("an echo of frame " + std::to_string(*seq) + " that was not awaited");
        return status::success;
    }
    const std::vector<uint8_t>& want = expected_.front();
    // The whole frame, with addresses swapped as built in run, must match.
    if (frame == want) {
        ++result_.echoed;
    } else {
        ++result_.corrupt;
        size_t at = 0;
        while (at < frame.size() && at < want.size() && frame[at] == want[at]) ++at;
        fault("the echo of frame " + std::to_string(*seq) + " (" + std::to_string(want.size()) + " bytes) came back " +
              std::to_string(frame.size()) + " bytes long, different from byte " + std::to_string(at));
    }
    expected_.erase(expected_.begin());
    expected_seq_.erase(expected_seq_.begin());
    return status::success;
}

// Resets the result and the awaited lists, so a sender can run again. The handler reaches
// on_lookahead through this, and Unhook removes it on every exit.
EchoResult EchoSender::run() {
    ProtocolHarness& h = station_.protocol();
    Pc& pc = station_.pc();
    result_ = EchoResult{};
    expected_.clear();
    expected_seq_.clear();
    self_ = station_.address();
    h.on_receive_lookahead = [this](ProtocolHarness& hh, Upcall& u) { return on_lookahead(hh, u); };
    struct Unhook {
        ProtocolHarness& h;
        ~Unhook() { h.on_receive_lookahead = nullptr; }
    } unhook{h};

    // A fixed seed gives the same sizes and splits on every run.
    std::mt19937 rng(options_.seed);
    auto draw = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    // Confirmations seen in the upcall record, which is emptied as it is read.
    auto take_confirms = [&] {
        for (const Upcall* u : h.upcalls_of(Upcall::Kind::transmit_confirm)) {
            // A confirmation with another status becomes a fault line and does not count as
            // confirmed.
            if (u->status == status::success) ++result_.confirmed;
            else fault("TransmitConfirm with status " + std::to_string(u->status));
        }
        h.clear_upcalls();
    };
    auto confirms_waiting = [&] { return !h.upcalls_of(Upcall::Kind::transmit_confirm).empty(); };

    const Nanos t0 = pc.now();
    const uint64_t instructions0 = pc.cpu().instructions();
    const auto host0 = std::chrono::steady_clock::now();
    h.clear_upcalls();
    uint32_t seq = 0;
    // Runs until every frame has gone and no echo is awaited; expected_seq_ fills only with
    // expect_echo.
    while (seq < options_.frames || !expected_seq_.empty()) {
        if (options_.give_up && options_.give_up()) {
            result_.given_up = true;
            fault("the run was given up");
            break;
        }
        // With echoes expected, at most window frames are outstanding; without them, sending is
        // never held back.
        bool room = !options_.expect_echo || expected_seq_.size() < options_.window;
        if (seq < options_.frames && room) {
            // Its length: the two ends first, every tenth a short one handed over as immediate data
            // alone, the rest drawn.
            uint16_t lo = options_.min_size, hi = options_.max_size;
            // seq 0 takes min_size and seq 1 max_size. seq 2, 12, 22 and so on draw a size up to
            // 64, or exactly min_size when that is larger, and the rest draw any size in range.
            uint16_t length = seq == 0 ? lo : seq == 1 ? hi
                              : seq % 10 == 2 ? uint16_t(draw(lo, std::max<uint32_t>(lo, std::min<uint32_t>(hi, 64))))
                                              : uint16_t(draw(lo, hi));
            std::vector<uint8_t> frame = echo_frame(options_.to, self_, seq, length);
            size_t immediate;
            // Immediate bytes are all of a short frame with seq%10 == 2; otherwise seq%4 picks
            // none, 14, 64 or a draw from 1 to 64. The count is then capped at length.
            if (seq % 10 == 2 && length <= 64) immediate = length;
            else switch (seq % 4) {
                case 0: immediate = 0; break;
                case 1: immediate = 14; break;
                case 2: immediate = 64; break;
                default: immediate = draw(1, 64); break;
            }
            immediate = std::min<size_t>(immediate, length);
            std::vector<std::vector<uint8_t>> blocks;
            size_t at = immediate;
            if (at < length)
                for (size_t n : split(length - at, 1 + (seq / 4) % 8)) {
                    blocks.emplace_back(frame.begin() + long(at), frame.begin() + long(at + n));
                    at += n;
                }
            // Awaited before it goes: its echo may be indicated before TransmitChain returns.
            if (options_.expect_echo) {
                // The expected echo has its addresses swapped, as the responder sends it.
                std::vector<uint8_t> echo = frame;
                std::copy(self_.begin(), self_.end(), echo.begin());
                std::copy(options_.to.begin(), options_.to.end(), echo.begin() + 6);
                expected_.push_back(std::move(echo));
                expected_seq_.push_back(seq);
            }
            // Handles run from 1 to 0xFFFE and repeat every 0xFFFE frames.
            uint16_t handle = uint16_t(seq % 0xFFFE + 1);
            uint16_t st = h.transmit_chain(handle, std::span<const uint8_t>(frame.data(), immediate), blocks);
            // A frame that was not queued takes its awaited echo back off the lists.
            if (st != status::request_queued && options_.expect_echo) {
                expected_.pop_back();
                expected_seq_.pop_back();
            }
            // The same seq is retried once a confirmation frees a slot; if none comes within
            // echo_timeout, the run ends.
            if (st == status::out_of_resource) {
                ++result_.retries;
                if (!station_.wait_until(confirms_waiting, options_.echo_timeout)) {
                    fault("no transmit slot came free for frame " + std::to_string(seq));
                    break;
                }
                take_confirms();
                continue;
            }
            // A refusal skips the frame: it is counted but never retried.
            if (st != status::request_queued) {
                ++result_.refused;
                char line[96];
                std::snprintf(line, sizeof line, "TransmitChain of frame %u (%u bytes): status 0x%04X", seq,
                              unsigned(length), unsigned(st));
                fault(line);
                ++seq;
                continue;
            }
            ++result_.sent;
            result_.bytes += length;
            if (blocks.empty()) ++result_.immediate_only;
            else ++result_.with_blocks;
            result_.max_blocks = std::max<uint32_t>(result_.max_blocks, uint32_t(blocks.size()));
            ++seq;
            take_confirms();
            continue;
        }
        // Wait for the oldest echo.
        size_t waiting = expected_seq_.size();
        // Reached only when the window is full, or when all frames have gone with echoes still
        // awaited, so expected_seq_ is not empty here.
        uint32_t oldest = expected_seq_.front();
        // on_lookahead shrinks the list when an echo arrives; on a timeout, the oldest awaited
        // echo is written off as lost.
        if (!station_.wait_until([&] { return expected_seq_.size() < waiting; }, options_.echo_timeout)) {
            ++result_.lost;
            fault("the echo of frame " + std::to_string(oldest) + " never came");
            expected_.erase(expected_.begin());
            expected_seq_.erase(expected_seq_.begin());
        }
        take_confirms();
    }
    // The last confirmations.
    station_.wait_until([&] {
        // Waits until recorded plus pending confirmations cover every frame sent, for at most
        // echo_timeout.
        return result_.confirmed + uint32_t(h.upcalls_of(Upcall::Kind::transmit_confirm).size()) >= result_.sent;
    }, options_.echo_timeout);
    take_confirms();
    result_.virtual_ns = pc.now() - t0;
    result_.instructions = pc.cpu().instructions() - instructions0;
    result_.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - host0).count();
    if (result_.confirmed != result_.sent)
        fault(std::to_string(result_.sent - result_.confirmed) + " frames were never confirmed");
    return result_;
}

// ---------------------------------------------------------------- the responder

EchoResponder::EchoResponder(DriverStation& station, bool echo, Nanos work)
    : station_(station), echo_(echo), work_(work) {}

// The handler counts each frame and advances the virtual clock by work_ to stand for processing
// time. When echoing, it then sends the frame back with source and destination swapped.
void EchoResponder::run(const std::function<bool()>& stop, Nanos step) {
    ProtocolHarness& h = station_.protocol();
    self_ = station_.address();
    h.on_receive_lookahead = [this](ProtocolHarness& hh, Upcall& u) {
        ++received_;
        if (work_) station_.pc().advance(work_);
        if (!echo_) return status::success;
        std::vector<uint8_t> frame;
        std::string why;
        // A frame that cannot be fetched whole, or is shorter than its two addresses, is dropped
        // without a count.
        if (!indicated_frame(station_.pc(), hh, u, {1514}, frame, why) || frame.size() < 12) return status::success;
        std::copy(frame.begin() + 6, frame.begin() + 12, frame.begin());
        std::copy(self_.begin(), self_.end(), frame.begin() + 6);
        // Answered at once when nothing waits before it and a slot is free.
        if (queue_.empty()) {
            uint16_t st = hh.send(frame);
            if (st == status::request_queued) {
                ++echoed_;
                return status::success;
            }
            // Any status other than queued or out_of_resource counts as refused, and the frame is
            // dropped.
            if (st != status::out_of_resource) {
                ++refused_;
                return status::success;
            }
        }
        // After out_of_resource, or with frames already waiting, the frame joins the queue in
        // arrival order for the loop below.
        queue_.push_back(std::move(frame));
        return status::success;
    };
    struct Unhook {
        ProtocolHarness& h;
        ~Unhook() { h.on_receive_lookahead = nullptr; }
    } unhook{h};
    h.clear_upcalls();
    const uint64_t instructions0 = station_.pc().cpu().instructions();
    // Records the instructions executed during run in a destructor, so the count is set even when
    // run ends by an exception.
    struct Count {
        EchoResponder& r;
        uint64_t from;
        ~Count() { r.instructions_ = r.station_.pc().cpu().instructions() - from; }
    } count{*this, instructions0};
    auto confirmed = [&] { return !h.upcalls_of(Upcall::Kind::transmit_confirm).empty(); };
    while (!stop()) {
        if (queue_.empty()) {
            station_.wait_until([&] { return !queue_.empty() || stop(); }, step);
        } else {
            uint16_t st = h.send(queue_.front());
            if (st == status::out_of_resource) {
                // Waits for a transmit confirmation before retrying the front frame.
                station_.wait_until([&] { return confirmed() || stop(); }, step);
            } else {
                if (st == status::request_queued) ++echoed_;
                else ++refused_;
                queue_.erase(queue_.begin());
            }
        }
        // Clearing each pass lets confirmed() see only confirmations that arrive later.
        h.clear_upcalls();
    }
}

// ---------------------------------------------------------------- running stations together

void run_lockstepped(const std::vector<std::function<void(const Clock::Gate&)>>& bodies) {
    // station_lag bounds how far any station's clock may run ahead of the others'.
    Lockstep steps(bodies.size(), station_lag);
    std::vector<std::exception_ptr> errors(bodies.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < bodies.size(); ++i)
        threads.emplace_back([&, i] {
            steps.begin(i);
            try {
                bodies[i](steps.gate_for(i));
            } catch (...) {
                errors[i] = std::current_exception();
            }
            steps.end(i);
        });
    // All threads are joined before any error is rethrown; only the error of the lowest-index
    // failing body is rethrown.
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

EchoRun run_ndis_echo(const EchoRunSetup& setup) {
    const std::string wire = setup.wire.empty() ? fresh_wire_name() : setup.wire;
    auto wires = std::make_shared<InProcessWires>();
    const std::filesystem::path driver = setup.driver.empty() ? driver_beside_program() : setup.driver;
    if (!std::filesystem::is_regular_file(driver)) throw failed("no driver at " + driver.string());
    EchoRun out;
    std::atomic<bool> ready{false}, done{false}, responder_gone{false};
    EchoOptions options = setup.options;
    options.to = setup.responder_mac;
    // The sender gives up once the responder has ended, instead of waiting out its echo timeouts.
    options.give_up = [&] { return responder_gone.load(); };

    StationSetup station;
    station.driver = driver;

    auto sender = [&](const Clock::Gate& gate) {
        struct Done {
            std::atomic<bool>& d;
            ~Done() { d = true; }
        } finish{done};
        auto pc = wire_station_pc(setup.dir, "sender", wire, setup.sender_mac, gate, wires);
        // Capture, when asked for, is switched off again by Uncapture on every exit.
        if (setup.capture) capture_qiv_frames(*pc, setup.capture);
        struct Uncapture {
            Pc& pc;
            bool on;
            ~Uncapture() {
                if (on) capture_qiv_frames(pc, nullptr);
            }
        } uncapture{*pc, setup.capture != nullptr};
        DriverStation st(*pc, station);
        // The responder binds and opens on its own time: wait for it, and for the link between.
        if (!st.protocol().idle_until([&] { return ready.load() || responder_gone.load(); }, 60 * sec))
            throw failed("the responding station did not come up");
        // The responder ended without coming up, so out.result stays as constructed.
        if (responder_gone) return;
        st.protocol().idle(10 * ms);
        out.result = EchoSender(st, options).run();
        out.sender = st.counters();
    };
    auto responder = [&](const Clock::Gate& gate) {
        struct Gone {
            std::atomic<bool>& g;
            ~Gone() { g = true; }
        } gone{responder_gone};
        auto pc = wire_station_pc(setup.dir, "responder", wire, setup.responder_mac, gate, wires);
        DriverStation st(*pc, station);
        // Set once the responder's station is bound and opened, which releases the sender.
        ready = true;
        EchoResponder r(st, setup.echo, setup.responder_work);
        r.run([&] { return done.load(); });
        out.responder = st.counters();
        out.responder_received = r.received();
        out.responder_echoed = r.echoed();
        out.responder_instructions = r.instructions();
    };
    run_lockstepped({sender, responder});
    return out;
}

// Returns v unchanged at each failed consistency check, so only a run whose counts agree end to
// end gets a kind.
EchoVerdict judge(const EchoRunSetup& setup, const EchoRun& run) {
    const EchoResult& r = run.result;
    const DriverCounters &snd = run.sender, &rsp = run.responder;
    EchoVerdict v;
    // Everything went and was confirmed, and the sender's driver counted exactly that.
    bool sent_well = !r.given_up && r.sent == setup.options.frames && r.confirmed == r.sent && r.refused == 0 &&
                     r.corrupt == 0 && r.other == 0 && snd.status_transmitted == r.sent && rsp.status_received <= r.sent;
    if (!sent_well) return v;
    // Frames the sender's driver transmitted that the responder's driver never counted.
    v.lost_at_responder = r.sent - rsp.status_received;
    uint32_t lost = 0;
    if (setup.echo) {
        // The responder sent back all it received; what the sender's driver did not get of that is
        // lost on the way back.
        if (rsp.status_transmitted != rsp.status_received || snd.status_received > rsp.status_transmitted ||
            snd.status_received != r.echoed)
            return v;
        // Echoes the responder's driver transmitted that the sender's driver never counted.
        v.lost_at_sender = rsp.status_transmitted - snd.status_received;
        lost = r.lost;
    } else {
        // Without echoes, the responder's own frame count must match its driver's, and no echo can
        // be lost.
        if (run.responder_received != rsp.status_received || r.lost != 0) return v;
        lost = v.lost_at_responder;
    }
    // The sender's own lost count must equal the losses the two drivers show. For example, 100
    // sent, 97 received by the responder, and all 97 echoed and received back gives 3 lost at the
    // responder and 3 lost in all.
    if (lost != v.lost_at_responder + v.lost_at_sender) return v;
    // No loss passes only without fault lines. A loss is put down to full receive slots only when
    // each side that lost frames also counted frames with no buffer.
    if (lost == 0) v.kind = r.faults.empty() ? EchoVerdict::Kind::pass : EchoVerdict::Kind::fail;
    else if ((v.lost_at_responder == 0 || rsp.status_no_buffer > 0) && (v.lost_at_sender == 0 || snd.status_no_buffer > 0))
        v.kind = EchoVerdict::Kind::receive_slots_full;
    return v;
}

}  // namespace qiv::sim::ndis
