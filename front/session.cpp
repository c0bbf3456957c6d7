#include "front/session.h"
#include "front/graphics_picture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "front/keys.h"
#include "front/picture.h"
#include "front/stop_signals.h"
#include "front/terminal.h"
#include "sim/cpu/cpu.h"
#include "sim/dos/dos.h"
#include "sim/wire/socket_wire.h"
#include "sim/qiv/standby.h"

namespace qiv::front {

static_assert(exit_cpu_fault == sim::cpu_fault_status);

namespace {

void write_fd(int fd, std::string_view text) {
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;  // a signal that ends the run: the output still goes out
        if (n <= 0) break;
        off += size_t(n);
    }
}

// Statuses that say the run went as it should: a capture or trace that could not be written whole
// turns them into 124. A program's own failure status, a fault or a signal is kept.
bool ended_well(int status) {
    return status == 0 || status == exit_no_more_keys || status == exit_reset || status == exit_power_off ||
           status == exit_woken;
}

}  // namespace

// Where keys come from: terminal keys first (a person at the keyboard), then the key script,
// then the terminal again, waiting for a person.
class Session::Keys final : public sim::KeySource {
public:
    explicit Keys(Session& s) : s_(s) {}

    Poll poll(sim::Pc& pc, bool waiting) override {
        s_.check_stop();
        Terminal* t = s_.terminal_.get();
        if (t && !t->started() && (waiting || s_.video_touched())) s_.start_terminal();
        t = s_.terminal_.get();
        if (t && t->started()) {
            // A program that polls in a tight loop should not cost a system call per poll.
            auto now = std::chrono::steady_clock::now();
            if (waiting || now - last_read_ >= std::chrono::milliseconds(5)) {
                last_read_ = now;
                if (auto w = t->read_key(0)) return push(pc, *w);
            }
        }
        if (s_.script_ && !s_.script_->done()) {
            Poll p = s_.script_->poll(pc, waiting);
            if (p.status != Status::exhausted) return p;
        }
        if (!t) return {Status::exhausted, 0};
        if (waiting && t->started()) {
            if (t->due()) s_.draw_screen(false);
            if (auto w = t->read_key(40)) return push(pc, *w);
            // Time goes on while a person thinks, and the wires are heard meanwhile.
            if (s_.pacer_) pc.advance_to(std::max(pc.now(), s_.pacer_->virtual_now()));
        }
        return {Status::live, 0};
    }

private:
    static Poll push(sim::Pc& pc, uint16_t word) {
        pc.push_key(word);
        return {Status::ready, 0};
    }
    Session& s_;
    std::chrono::steady_clock::time_point last_read_{};
};

std::optional<sim::Bench> bench_from_environment(sim::BenchError& error) {
    const char* path = std::getenv("QIV_BENCH");
    if (!path || !*path) return sim::default_bench();
    return sim::load_named_bench(path, error);
}

Session::Session() = default;

Session::~Session() {
    if (terminal_) terminal_->stop();
    pc_.reset();
    capture_.reset();
    if (trace_) std::fclose(trace_);
}

void Session::open(const sim::Bench& bench, sim::PcSetup setup) {
    bench_ = bench;
    pc_ = std::make_unique<sim::Pc>(*bench_, std::move(setup));
    keys_ = std::make_unique<Keys>(*this);
    pc_->set_key_source(keys_.get());
    pc_->set_console([this](uint16_t handle, std::string_view text) { console(handle, text); });
    install_bios_font(*pc_);
    power_on_mode_ = pc_->video_mode();
    if (const uint8_t* m = pc_->memory(pc_->video_base(), 4000)) std::memcpy(power_on_cells_.data(), m, 4000);
}

bool Session::set_key_script(std::string_view script, std::string& error) {
    KeyScriptError e;
    auto steps = parse_key_script(script, e);
    if (!steps) {
        error = e.text();
        return false;
    }
    script_ = std::make_unique<KeyScriptSource>(std::move(*steps));
    return true;
}

void Session::capture_output(std::string* out, std::string* err) {
    out_capture_ = out;
    err_capture_ = err;
}

int Session::open_from_environment() {
    // Before the terminal is taken over: curses leaves alone handlers that are already set.
    catch_stop_signals();
    sim::BenchError error;
    auto bench = bench_from_environment(error);
    if (!bench) {
        message("qiv: bench error: " + error.text());
        return exit_bench_error;
    }
    // A wire a bench names from the command line joins the other processes on it.
    socket_wires_ = std::make_shared<sim::SocketWires>();
    sim::PcSetup setup;
    setup.wires = socket_wires_;
    open(*bench, std::move(setup));
    // A run that cannot reach the other stations does not go on as if it were unplugged.
    if (!socket_wires_->error().empty()) {
        message("qiv: " + socket_wires_->error());
        return exit_setup_error;
    }
    pc_->clock().set_gate([this](sim::Nanos) { check_stop(); });
    // An installed suite's DOS programs find their own files (modern.fon) wherever they run.
    if (const char* d = std::getenv("QIV_DATA"); d && *d) pc_->dos().set_append({std::filesystem::path(d) / "dos"});
    if (const char* t = std::getenv("QIV_TRACE"); t && *t) {
        trace_ = std::fopen(t, "w");
        if (!trace_) {
            message(std::string("qiv: cannot write the trace file ") + t);
            return exit_setup_error;
        }
        trace_path_ = t;
        pc_->set_trace_file(trace_);
    }
    if (const char* c = std::getenv("QIV_CAPTURE"); c && *c) {
        capture_ = std::make_unique<sim::PcapCapture>(bench_->pc.start_time);
        std::string why;
        if (!capture_->open(c, why)) {
            message(std::string("qiv: cannot write the capture ") + c + ": " + why);
            return exit_setup_error;
        }
        capture_path_ = c;
        sim::capture_qiv_frames(*pc_, capture_.get());
    }
    if (const char* k = std::getenv("QIV_KEYS"); k && *k) {
        // The value is a file when such a file exists, else the script itself.
        std::string text = k, name = "QIV_KEYS";
        std::error_code ec;
        if (std::filesystem::is_regular_file(k, ec)) {
            std::ifstream in(k, std::ios::binary);
            std::ostringstream ss;
            ss << in.rdbuf();
            if (!in) {
                message(std::string("qiv: cannot read the key script ") + k);
                return exit_setup_error;
            }
            text = ss.str();
            name = k;
        }
        std::string why;
        if (!set_key_script(text, why)) {
            message("qiv: key script " + name + ", " + why);
            return exit_setup_error;
        }
    }
    if (const char* d = std::getenv("QIV_SCREEN_DUMP"); d && *d) {
        // Found out now, not after a long run, that the dump cannot be written.
        std::string txt = std::string(d) + ".txt";
        std::FILE* f = std::fopen(txt.c_str(), "w");
        if (!f) {
            message("qiv: cannot write the screen dump " + txt);
            return exit_setup_error;
        }
        std::fclose(f);
        dump_prefix_ = d;
    }
    if (const char* r = std::getenv("QIV_RECORD"); r && *r) {
        // Found out now, not after a long run, that no record can be kept there.
        int fd = ::open(r, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            message(std::string("qiv: cannot write the run record ") + r + ": " + std::strerror(errno));
            return exit_setup_error;
        }
        ::close(fd);
        const char* station = std::getenv("QIV_STATION");
        set_record(r, station ? station : "");
    }
    terminal_ = Terminal::open_if_tty();
    if (terminal_) pc_->set_host_hook([this] { host_hook(); });
    return set_pacing(std::getenv("QIV_PACE"));
}

int Session::set_pacing(const char* pace) {
    std::shared_ptr<sim::SocketWires> wires = socket_wires_;
    bool wire = wires && wires->joined();
    bool real = wire || terminal_ != nullptr;
    if (pace && *pace) {
        if (std::strcmp(pace, "real") != 0 && std::strcmp(pace, "fast") != 0) {
            message(std::string("qiv: QIV_PACE is \"real\" or \"fast\", not \"") + pace + "\"");
            return exit_setup_error;
        }
        real = std::strcmp(pace, "real") == 0;
        if (wire && !real) {
            // The other stations keep to real time: this one would race ahead of them and find
            // nobody there when it looks.
            message("qiv: QIV_PACE=fast cannot be used on a wire between processes (the other stations keep to real "
                    "time); leave QIV_PACE unset or set it to \"real\"");
            return exit_setup_error;
        }
    }
    if (real) {
        pacer_ = std::make_unique<sim::RealTimePacer>(pc_->now());
        // Stamps and departure times on the host's clock, which every station of a wire shares.
        if (capture_) capture_->set_time_base(&pacer_->time_base());
        if (wire) {
            wires->set_time_base(&pacer_->time_base());
            pacer_->set_input(wires->fds(), [wires](sim::Nanos now) { return wires->poll(now); });
        }
        pc_->clock().set_pace([this](sim::Nanos from, sim::Nanos to) {
            sim::Nanos reached = pacer_->pace(from, to);
            check_stop();
            return reached;
        });
    }
    return 0;
}

void Session::set_record(std::string path, std::string station) {
    record_path_ = std::move(path);
    record_ = std::make_unique<RunRecord>(std::move(station));
    pc_->set_run_facts([r = record_.get()](const RunFact& f) { r->fact(f); });
}

void Session::write_record(int status) {
    // Only the runs of programs that keep records, and each only once it has ended, with its status.
    if (!record_ || !record_->kept()) return;
    std::string why;
    if (!append_record_line(record_path_, record_->line(status), why))
        message("qiv: the run record " + record_path_ + " cannot be written: " + why);
}

void Session::check_stop() {
    if (int sig = stop_signal())
        pc_->stop(sim::StopReason::signal, std::string("the run was stopped by ") + signal_name(sig), sig);
}

void Session::console(uint16_t handle, std::string_view text) {
    if (handle == dos_stderr ? err_capture_ : out_capture_) {
        (handle == dos_stderr ? *err_capture_ : *out_capture_).append(text);
        return;
    }
    if (terminal_ && terminal_->started()) {
        // Printed after the terminal is given back, in order, so that it does not garble the screen.
        if (!held_.empty() && held_.back().first == handle) held_.back().second.append(text);
        else held_.emplace_back(handle, std::string(text));
        return;
    }
    write_fd(handle == dos_stderr ? 2 : 1, text);
}

void Session::message(const std::string& text) {
    if (err_capture_) {
        err_capture_->append(text).push_back('\n');
        return;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

void Session::draw_screen(bool full) {
    if (pc_->graphics().graphics())
        terminal_->draw_graphics(pc_->graphics().text_view());
    else
        terminal_->draw(capture_screen(*pc_), full);
}

bool Session::video_touched() {
    if (pc_->graphics().graphics()) return true;
    if (pc_->video_mode() != power_on_mode_) return true;
    const uint8_t* m = pc_->memory(pc_->video_base(), 4000);
    return m && std::memcmp(m, power_on_cells_.data(), 4000) != 0;
}

void Session::start_terminal() {
    if (!terminal_ || terminal_->started()) return;
    if (!terminal_->start()) {
        terminal_.reset();
        message("qiv: the terminal cannot be used; the screen is not shown");
        return;
    }
    draw_screen(true);
}

void Session::host_hook() {
    if (!terminal_) return;
    if (!terminal_->started()) {
        if (video_touched()) start_terminal();
        return;
    }
    if (terminal_->due()) draw_screen(false);
}

void Session::finish() {
    last_screen_ = capture_screen(*pc_);
    last_graphics_ = pc_->graphics().picture();
    if (terminal_) terminal_->stop();
    for (auto& [handle, text] : held_) write_fd(handle == dos_stderr ? 2 : 1, text);
    held_.clear();
    if (!dump_prefix_.empty()) {
        if (last_graphics_)
            write_graphics_dump(*last_graphics_, dump_prefix_);
        else
            write_screen_dump(last_screen_, dump_prefix_);
    }
}

namespace {

// The status and the message of a run that the machine stopped under, for every way but S5.
int stopped_status(const sim::MachineStopped& stop, std::string& text) {
    switch (stop.reason) {
        case sim::StopReason::no_more_keys: text = "qiv: " + stop.detail + "; the run ends here"; return exit_no_more_keys;
        case sim::StopReason::reset: text = "qiv: the machine was reset"; return exit_reset;
        case sim::StopReason::signal: text = "qiv: " + stop.detail; return exit_signal_base + stop.signal;
        case sim::StopReason::power_off: break;
    }
    text = "qiv: the machine was switched off (S5)";
    return exit_power_off;
}

}  // namespace

int Session::run(int argc, char** argv, ProgramMain main) {
    int status = exit_setup_error;
    std::string stopped;
    bool finished = false;
    if (record_) record_->start(argc, argv);
    try {
        // DOS boots first: the drivers of CONFIG.SYS in the DOS directory load (and print).
        pc_->boot();
        status = main(*pc_, argc, argv);
    } catch (const sim::CpuFault& fault) {
        stopped = "qiv: " + fault.message;
        status = exit_cpu_fault;
    } catch (const sim::MachineStopped& stop) {
        if (stop.reason == sim::StopReason::power_off) {
            // The screen is given back while the machine is off: on a wire it may wait a while.
            finish();
            finished = true;
            try {
                sim::S5Outcome off = sim::stay_in_s5(*pc_, [this](const std::string& line) { message(line); });
                stopped = off.text;
                status = off.kind == sim::S5Outcome::Kind::woken ? exit_woken : exit_power_off;
            } catch (const sim::MachineStopped& signalled) {
                status = stopped_status(signalled, stopped);
            }
        } else {
            status = stopped_status(stop, stopped);
        }
    }
    if (!finished) finish();
    if (!stopped.empty()) message(stopped);
    return end_of_run(status);
}

int Session::end_of_run(int status) {
    // The other stations hear the goodbye, and the sockets go.
    if (socket_wires_) socket_wires_->leave();
    std::vector<std::string> lost;
    if (capture_ && !capture_->close()) lost.push_back("the capture " + capture_path_ + " is not complete: " + capture_->error());
    if (trace_) {
        pc_->set_trace_file(nullptr);
        bool failed = std::ferror(trace_) != 0;
        int closed = std::fclose(trace_);
        trace_ = nullptr;
        if (closed != 0 || failed)
            lost.push_back("the trace " + trace_path_ + " is not complete: " +
                           (closed != 0 ? std::strerror(errno) : "a write to it failed"));
    }
    for (const std::string& l : lost) message("qiv: " + l);
    if (!lost.empty() && ended_well(status)) status = exit_setup_error;
    write_record(status);
    return status;
}

}  // namespace qiv::front
