// One run of a program on a simulated PC with its front ends, set up from the environment.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "front/record.h"
#include "front/runner.h"
#include "front/screen.h"
#include "sim/board/graphics.h"
#include "sim/pc.h"
#include "sim/pace.h"
#include "sim/qiv/capture.h"
#include "sim/wire/socket_wire.h"

namespace qiv::front {

class KeyScriptSource;
class Terminal;

class Session {
public:
    Session();
    ~Session();

    // Reads QIV_BENCH (or takes the built-in bench), QIV_KEYS, QIV_SCREEN_DUMP and QIV_TRACE,
    // builds the PC and, when standard input is a terminal, the terminal front end. Returns 0, or
    // the exit status to end with after a message on standard error.
    int open_from_environment();
    // The same with a bench given directly (tests); no terminal, no key script. `setup` is what
    // the PC is given beside the bench (the wires it shares with other PCs, its built-in drivers).
    void open(const sim::Bench& bench, sim::PcSetup setup = {});

    // A key script given as text; false with a message in `error` when it has a mistake.
    bool set_key_script(std::string_view script, std::string& error);
    // Writes PREFIX.txt and PREFIX.png when the run ends.
    void set_screen_dump(std::string prefix) { dump_prefix_ = std::move(prefix); }
    // Appends the run's record line to `path` when the run ends (front/record.h), naming the
    // station `station` (the host name when empty). Call after open.
    void set_record(std::string path, std::string station);
    // Collects DOS standard output and standard error, and the session's own messages (which
    // go to standard error otherwise), in the strings instead of the host's descriptors.
    void capture_output(std::string* out, std::string* err);

    sim::Pc& pc() { return *pc_; }

    // Runs the program; turns a machine that stopped under it (S5, a reset, a signal, ...) into its
    // exit status. However the run ends, the screen dump is written, the terminal given back and
    // end_of_run done.
    int run(int argc, char** argv, ProgramMain main);

    // The text screen as the run left it (valid after run).
    const TextScreen& last_screen() const { return last_screen_; }
    // The last graphics screen of the run, when it showed one (valid after run).
    const std::optional<sim::GraphicsPicture>& last_graphics() const { return last_graphics_; }

private:
    class Keys;
    friend class Keys;

    void console(uint16_t handle, std::string_view text);
    void message(const std::string& text);
    bool video_touched();
    void draw_screen(bool full);  // the text screen, or the graphics screen's text view
    void start_terminal();
    void host_hook();
    void finish();
    // The wires are left (goodbye, sockets removed), the capture and the trace closed; what could
    // not be written whole is said, and a status that says all went well becomes 124. Then the run
    // record gets the run's line, with the status the run ends with.
    int end_of_run(int status);
    // Stops the machine when a signal asked the run to end (front/stop_signals.h).
    void check_stop();
    int set_pacing(const char* pace);  // QIV_PACE
    void write_record(int status);

    std::optional<sim::Bench> bench_;
    std::shared_ptr<sim::SocketWires> socket_wires_;  // a run from the command line: wires across processes
    std::unique_ptr<sim::Pc> pc_;
    std::FILE* trace_ = nullptr;
    std::string trace_path_;
    std::unique_ptr<sim::PcapCapture> capture_;
    std::string capture_path_;
    std::unique_ptr<sim::RealTimePacer> pacer_;
    std::unique_ptr<KeyScriptSource> script_;
    std::unique_ptr<Terminal> terminal_;
    std::unique_ptr<Keys> keys_;
    std::string dump_prefix_;
    std::string record_path_;
    std::unique_ptr<RunRecord> record_;
    std::string* out_capture_ = nullptr;
    std::string* err_capture_ = nullptr;
    std::vector<std::pair<uint16_t, std::string>> held_;  // console output while the terminal draws
    std::array<uint8_t, 4000> power_on_cells_{};
    uint8_t power_on_mode_ = 0;
    TextScreen last_screen_;
    std::optional<sim::GraphicsPicture> last_graphics_;
};

// Reads the bench a variable names (or the built-in one when it is unset or empty).
std::optional<sim::Bench> bench_from_environment(sim::BenchError& error);

}  // namespace qiv::front
