/*
 * Runs the trelm command. It parses the command line into Options, then finds a Qiv adapter,
 * either through the dialog's own start or by scanning PCI configuration space through the WinIo
 * port functions. Each requested report then runs on the engine in the order given, as the
 * dialog's buttons run it. The last cable test gives a CableReport whose verdict picks the exit
 * status, and it also feeds the optional TDR rows and the SVG picture. Output is either the
 * dialog's labels and list boxes plus a summary, or one JSON document on standard output. The
 * Dialog `d` holds the engine state that every step shares, and `dialog_end` closes it on every
 * path after a successful parse except a bad `--adapter`.
 */
#include "trelm/linux/app.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chip/qiv.h"
#include "standards/mii.h"
#include "trelm/dialog.h"
#include "trelm/linux/plot.h"
#include "trelm/linux/report.h"
#include "trelm/linux/winio_machine.h"
#include "trelm/winio.h"

namespace qiv::trelm {

namespace {

// Printed to standard output by --help, and to standard error after the message of every usage
// error.
const char usage[] =
    "usage: trelm [REPORT...] [--json] [--tdr [--from M] [--to M] [--step M]] [--adapter N|BB:DD.F]\n"
    "             [--plot FILE.svg] [--dialog] [--trace]\n"
    "       trelm --version\n"
    "  Tests the cable in a Qiv adapter's port: for each pair whether it is in order, open, shorted\n"
    "  or touching another pair, and how far out. Prints the dialog's labels and the list box of\n"
    "  each report asked for, in order (default: cable), then a plain summary.\n"
    "reports:\n"
    "  cable       Cable Diag: fault and distance of each pair\n"
    "  link-speed  Link Speed: the speed both ends agreed on (takes four seconds)\n"
    "  skew        Check Skew: delay of each pair on a gigabit link\n"
    "  swap        pair swap report (a hidden button)\n"
    "  polarity    pair polarity report (a hidden button)\n"
    "options:\n"
    "  --json           prints one JSON document instead of the text\n"
    "  --tdr            the echo amplitude of each pair by distance, every 0.41 m of the record\n"
    "  --from M, --to M, --step M   the TDR from M to M metres, every M metres\n"
    "  --adapter N      the N-th Qiv adapter (from 0, in PCI order), or the one at BB:DD.F\n"
    "  --plot FILE.svg  writes a picture of the echoes of the last cable test\n"
    "  --dialog         prints only what the dialog shows, to compare with trelm.exe\n"
    "  --trace          prints the engine's trace lines as they come (to standard error with --json)\n"
    "exit status: 0 every pair good, 1 a fault found, 2 a wrong command line, 3 no adapter to test,\n"
    "  4 a pair could not be tested, 5 an output file could not be written\n";

// The statuses trelm_main returns; parse adds -1 for --help, which trelm_main turns into 0.
enum : int {
    exit_good = 0,
    exit_fault = 1,
    exit_usage = 2,
    exit_no_adapter = 3,
    exit_untested = 4,
    exit_output = 5,
};

// The *_set flags record which range options were given, so parse can insist they come with --tdr
// and can fill a default --to.
struct Options {
    std::vector<std::string> reports;
    std::string plot;
    bool json = false, tdr = false, dialog_only = false, tracing = false;
    std::string adapter;
    bool from_set = false, to_set = false, step_set = false;
    TdrRange range;
};

// The buffer is 128 bytes and snprintf truncates anything longer, so this suits only short labels
// and messages.
template <typename... A>
std::string format(const char* fmt, A... args) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// Returns exit_usage so that a caller can end with `return usage_error(...)`.
int usage_error(const std::string& what) {
    std::fprintf(stderr, "trelm: %s\n%s", what.c_str(), usage);
    return exit_usage;
}

// Accepts only text that strtod reads to its end as a finite, non-negative number: "5m" fails on
// the leftover 'm', "-1" fails the sign test, "inf" and "nan" fail isfinite, and an overflow sets
// errno.
bool parse_metres(const std::string& text, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (errno || *end || !std::isfinite(v) || v < 0) return false;
    out = v;
    return true;
}

// 0 when the command line is sound, -1 after --help, else the usage status (the message said).
int parse(int argc, char** argv, Options& o) {
    // The option names given so far, so each option may appear only once; report words skip this
    // check and may repeat.
    std::vector<std::string> seen;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Report words are kept in the order given, and a repeated word runs that report again.
        if (a == "cable" || a == "link-speed" || a == "skew" || a == "swap" || a == "polarity") {
            o.reports.push_back(a);
            continue;
        }
        // Help stops the parse at once, so any arguments after it are never checked.
        if (a == "-h" || a == "--help" || a == "/?") {
            std::fputs(usage, stdout);
            return -1;
        }
        std::string name = a, value;
        bool inline_value = false;
        // Only an argument starting with "--" that contains '=' is split; anything else stays
        // whole and must then match an option name exactly.
        if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inline_value = true;
        }
        static const char* const flags[] = {"--json", "--tdr", "--dialog", "--trace"};
        static const char* const valued[] = {"--plot", "--adapter", "--from", "--to", "--step"};
        bool is_flag = false, is_valued = false;
        for (const char* f : flags) is_flag |= name == f;
        for (const char* f : valued) is_valued |= name == f;
        if (!is_flag && !is_valued) return usage_error("unknown argument \"" + a + "\"");
        // The duplicate check compares names only, so "--to=5 --to 6" counts as given twice.
        for (const std::string& s : seen)
            if (s == name) return usage_error(name + " is given twice");
        seen.push_back(name);
        if (is_flag) {
            // For example "--json=1" is refused rather than read as --json.
            if (inline_value) return usage_error(name + " takes no value");
            if (name == "--json") o.json = true;
            else if (name == "--tdr") o.tdr = true;
            else if (name == "--dialog") o.dialog_only = true;
            else o.tracing = true;
            continue;
        }
        if (!inline_value) {
            // A value that looks like an option is the next option, not this one's value.
            if (i + 1 >= argc || (argv[i + 1][0] == '-' && argv[i + 1][1] == '-')) {
                // The message names the kind of value the option wants.
                const char* wants = name == "--plot" ? "a file name" : name == "--adapter" ? "an adapter (N or BB:DD.F)" : "a distance in metres";
                return usage_error(name + " needs " + wants);
            }
            // Consumes the next argument as this option's value.
            value = argv[++i];
        }
        // Catches an empty inline value such as "--plot=", and an empty separate argument.
        if (value.empty()) return usage_error(name + " needs a value");
        if (name == "--plot") {
            o.plot = value;
        } else if (name == "--adapter") {
            o.adapter = value;
        } else {
            double m = 0;
            if (!parse_metres(value, m)) return usage_error(name + " \"" + value + "\" is not a distance in metres");
            if (name == "--from") o.range.from_m = m, o.from_set = true;
            else if (name == "--to") o.range.to_m = m, o.to_set = true;
            else o.range.step_m = m, o.step_set = true;
        }
    }
    // These checks run after the loop, because options may come in any order.
    if ((o.from_set || o.to_set || o.step_set) && !o.tdr) return usage_error("--from, --to and --step go with --tdr");
    if (o.dialog_only && (o.json || o.tdr)) return usage_error("--dialog prints the dialog's lines only: not with --json or --tdr");
    // The TDR range is limited by the end of the echo record, the distance of its last position
    // (383).
    const double record_m = position_distance_m(positions - 1);  // the record's last position
    if (!o.to_set) o.range.to_m = record_m;
    // A --from past the record's end is an error, but a --to past it is quietly cut back to the
    // end on the next line.
    if (o.range.from_m > record_m)
        return usage_error(format("--from lies beyond the echo record, which ends at %.2f m", record_m));
    o.range.to_m = std::min(o.range.to_m, record_m);
    // Compared after that clipping, so "--from 10 --to 5" fails while an equal --from and --to is
    // accepted.
    if (o.range.to_m < o.range.from_m) return usage_error("--to lies before --from");
    // --step is checked only when given; otherwise the TdrRange default stays.
    if (o.step_set && o.range.step_m < 0.01) return usage_error("--step is at least 0.01 m");
    if (o.reports.empty()) o.reports.push_back("cable");
    return 0;
}

// Trace sinks: without --trace the lines are dropped, and with --trace and --json they go to
// standard error so that standard output holds only the JSON document.
void discard(void*, const char*) {}
void to_stderr(void*, const char* line) { std::fputs(line, stderr); }

// ---------------------------------------------------------------- the adapter

uint32_t config_read(uint32_t address) {
    // One configuration read: the address goes to the address port, then four bytes are read from
    // the data port. The two accesses belong together.
    uint32_t v = 0;
    SetPortVal(PCI_CONFIG_ADDRESS_PORT, address, 4);
    GetPortVal(PCI_CONFIG_DATA_PORT, &v, 4);
    return v;
}

struct Adapter {
    unsigned bus = 0, device = 0, function = 0;
    uint32_t id = 0;
    uint32_t mem_base = 0;
    uint16_t io_base = 0;
    uint8_t irq = 0;
    // Lowercase hex "bb:dd.f", the same form --adapter accepts.
    std::string place() const {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02x:%02x.%x", bus, device, function);
        return buf;
    }
};

// The adapter at a configuration address, its resources read as the dialog reads them.
Adapter adapter_at(unsigned bus, unsigned device, unsigned function) {
    Adapter a;
    a.bus = bus, a.device = device, a.function = function;
    uint32_t address = PCI_CONFIG_ADDRESS(bus, PCI_DEVFN(device, function), PCI_CFG_VENDOR);
    a.id = config_read(address);
    uint32_t bar0 = config_read(address + PCI_CFG_BAR0), bar1 = config_read(address + PCI_CFG_BAR1);
    // Device 0900 keeps its I/O window in BAR0 and its memory in BAR1, while other accepted
    // devices swap them; clearing PCI_BAR_IO leaves only the port address.
    if (a.id != PCI_ID(QIV_VENDOR, QIV_DEVICE_0900)) {
        a.mem_base = bar0;
        a.io_base = uint16_t(bar1 & ~PCI_BAR_IO);
    } else {
        a.io_base = uint16_t(bar0 & ~PCI_BAR_IO);
        a.mem_base = bar1;
    }
    // The low byte of the dword read at the interrupt line offset.
    a.irq = uint8_t(config_read(address + PCI_CFG_IRQ_LINE));
    return a;
}

// Every Qiv adapter on every bus, in PCI order.
std::vector<Adapter> scan_every_bus() {
    // Walks every bus, device and function, up to 256 × 32 × 8 reads.
    std::vector<Adapter> found;
    for (unsigned bus = 0; bus < 256; ++bus)
        for (unsigned dev = 0; dev < 32; ++dev)
            for (unsigned fn = 0; fn < 8; ++fn) {
                uint32_t address = PCI_CONFIG_ADDRESS(bus, PCI_DEVFN(dev, fn), PCI_CFG_VENDOR);
                uint32_t id = config_read(address);
                // A function 0 whose vendor half reads all ones has no device, so that device's
                // other functions are skipped.
                if (fn == 0 && (id & 0xFFFF) == 0xFFFF) break;
                if (accepted(id)) found.push_back(adapter_at(bus, dev, fn));
                // Functions beyond 0 only on a multi-function device.
                if (fn == 0 && !(config_read(address + 0x0C) & 0x00800000)) break;
            }
    return found;
}

// "2" or "00:05.0" (also "0000:00:05.0"); false when it is neither.
bool parse_adapter(const std::string& s, long& index, unsigned& bus, unsigned& dev, unsigned& fn) {
    char* end = nullptr;
    // With no colon the text must be a plain decimal index: the digit check refuses "+2", "-1", "
    // 2" and "2x".
    if (!s.empty() && s.find(':') == std::string::npos) {
        index = std::strtol(s.c_str(), &end, 10);
        return *end == 0 && index >= 0 && s.find_first_not_of("0123456789") == std::string::npos;
    }
    unsigned domain = 0;
    char tail = 0;
    // -1 marks that a PCI place, not an index, was given.
    index = -1;
    // The trailing %c fills only if text follows, so a count of exactly four means the string
    // ended after the function; a nonzero domain is refused. For example "0000:00:05.0" gives bus
    // 0, device 5, function 0.
    if (std::sscanf(s.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &dev, &fn, &tail) == 4 && domain == 0)
        return bus < 256 && dev < 32 && fn < 8;
    return std::sscanf(s.c_str(), "%x:%x.%x%c", &bus, &dev, &fn, &tail) == 3 && bus < 256 && dev < 32 && fn < 8;
}

// The dialog's start on the adapter `--adapter` names: port access, the labels of that adapter and
// its PHY check, with the dialog's messages. Returns the exit status to end with, or -1 to go on.
int start_on(Dialog& d, const std::string& which, Adapter& chosen) {
    long index = -1;
    unsigned bus = 0, dev = 0, fn = 0;
    if (!parse_adapter(which, index, bus, dev, fn))
        return usage_error("--adapter \"" + which + "\" is neither a number nor a PCI place BB:DD.F");
    // Up to five attempts to open port access.
    for (int n = 0; n < 5 && !d.port_access; ++n) d.port_access = InitializeWinIo();
    if (!d.port_access) {
        d.messages.push_back("Initialize WINIO failed!");
        return exit_no_adapter;
    }
    std::vector<Adapter> all = scan_every_bus();
    const Adapter* a = nullptr;
    // An index chooses from the scan order, and an index past the end finds nothing. A place is
    // matched only when no index was given.
    if (index >= 0 && size_t(index) < all.size()) a = &all[size_t(index)];
    for (const Adapter& x : all)
        if (index < 0 && x.bus == bus && x.device == dev && x.function == fn) a = &x;
    // The error lists every adapter the scan did find, so the user can choose again.
    if (!a) {
        std::string list;
        for (const Adapter& x : all) list += (list.empty() ? "" : ", ") + x.place();
        std::fprintf(stderr, "trelm: no Qiv adapter %s %s (found %s)\n", index >= 0 ? "number" : "at", which.c_str(),
                     all.empty() ? "none" : list.c_str());
        return exit_no_adapter;
    }
    chosen = *a;
    d.found = int(all.size());
    // Set before read_phy_id, which reaches the PHY through MIICTL at io_base + 0x44.
    d.engine.io_base = a->io_base;
    // The upper half of the vendor dword is the device ID.
    d.labels.push_back({label_nic, format("%s  %X", "Qiv", a->id >> 16)});
    d.labels.push_back({label_mem_base, format("%X", a->mem_base)});
    d.labels.push_back({label_io_base, format("%X", unsigned(a->io_base))});
    d.labels.push_back({label_irq, format("%X", unsigned(a->irq))});
    uint32_t phy = 0;
    // A nonzero result means the PHY identifier was not one the engine supports; on success
    // engine.phy is set and its name is used below.
    if (read_phy_id(d.engine, phy) != 0) {
        d.messages.push_back("Can't find Broadcom PHY!");
        d.messages.push_back("No Qiv NIC avaliable!");
        return exit_no_adapter;
    }
    d.labels.push_back({label_phy, std::string("Broadcom PHY") + " " + d.engine.phy->name});
    d.ready = true;
    return -1;
}

// The first adapter the dialog's own scan found.
Adapter dialog_adapter(const Dialog& d) {
    // Decodes a configuration address: bus from bits 16–23, device from bits 11–15, function from
    // bits 8–10. For example 0x80002800 gives bus 0, device 5, function 0. It needs at least one
    // adapter in the dialog's list.
    uint32_t address = d.adapters[0].config_address;
    return adapter_at((address >> 16) & 0xFF, (address >> 11) & 0x1F, (address >> 8) & 7);
}

// ---------------------------------------------------------------- output

void print_lines(const char* title, const std::vector<std::string>& lines) {
    // A blank line and "[title]" head each block of lines.
    std::printf("\n[%s]\n", title);
    for (const std::string& l : lines) std::printf("%s\n", l.c_str());
}

// Any other name falls through to "Check Polarity"; parse lets only the five report words through.
const char* title_of(const std::string& report) {
    if (report == "cable") return "Cable Diag";
    if (report == "link-speed") return "Link Speed";
    if (report == "skew") return "Check Skew";
    if (report == "swap") return "Check Swap";
    return "Check Polarity";
}

// The link the PHY itself reports (its status register and its resolved speed), which holds for
// any speed: the dialog's report speaks only of gigabit links.
struct PhyLink {
    bool up = false;
    unsigned mbps = 0;
    bool full = false;
};
// Reads PHY address 1 whatever the request's address would be.
PhyLink phy_link(Trelm& t) {
    uint16_t status = 0, speed = 0;
    mii_read(t, 1, MII_REG_STATUS, status);  // the link bit is latched low: the second read is now
    mii_read(t, 1, MII_REG_STATUS, status);
    mii_read(t, 1, QIV_PHY_MEAS_AUX_STATUS, speed);
    PhyLink l;
    // Indexed by bits 8–10 of the auxiliary status word. Code 0 means no link, 5 means 100 Mb/s
    // full duplex and 7 means 1000 Mb/s full duplex.
    static const unsigned mbps[8] = {0, 10, 10, 100, 100, 100, 1000, 1000};
    static const bool full[8] = {false, false, true, false, false, true, false, true};
    unsigned code = (speed >> 8) & 7;
    // The link counts as up only when the status register's link bit is set and the speed code is
    // nonzero.
    l.up = (status & MII_STAT_LINK) && code != 0;
    l.mbps = l.up ? mbps[code] : 0;
    l.full = l.up && full[code];
    return l;
}

std::string phy_link_text(const PhyLink& l) {
    if (!l.up) return "the PHY has no link";
    return format("the PHY is linked at %u Mb/s, %s duplex", l.mbps, l.full ? "full" : "half");
}

// A report button's command, run as the dialog runs it.
DiagRequest run_report(Dialog& d, int16_t command) {
    // A fresh request with PHY address 1 and status 0; run_command fills status and result.
    DiagRequest r;
    r.command = command;
    r.phy_address = 1;
    r.status = 0;
    run_command(d.engine, r);
    return r;
}

// Each pair A–D gets the name text() gives, null for a negative value, or the number itself. For
// example a swap result of 11 gives "B", a polarity of 1 gives "inverted", and a skew of -1 gives
// null.
void write_pair_values(Json& j, const char* key, const DiagRequest& r, const char* (*text)(int)) {
    j.open_object(key);
    j.value("status", long(r.status));
    static const char* const names[4] = {"A", "B", "C", "D"};
    for (int k = 0; k < 4; ++k) {
        const char* t = text(r.result[k]);
        if (t) j.value(names[k], t);
        else if (r.result[k] < 0) j.null(names[k]);
        else j.value(names[k], long(r.result[k]));
    }
    j.close_object();
}

const char* no_text(int) { return nullptr; }
const char* swap_text(int v) {
    static const char* const names[4] = {"A", "B", "C", "D"};
    // Results 10–13 name pairs A–D, and anything else stays a number.
    return v >= 10 && v <= 13 ? names[v - 10] : nullptr;
}
const char* polarity_text(int v) { return v == 0 ? "correct" : v == 1 ? "inverted" : nullptr; }

}  // namespace

int trelm_main(Machine& machine, int argc, char** argv) {
    Options o;
    // --help (-1) ends with status 0; a usage error ends with its own status.
    if (int st = parse(argc, argv, o); st != 0) return st < 0 ? 0 : st;

    // The program runs on a PC that has been up for a while: links have settled.
    machine.in8_repeat(0x61, 2000 * 1000);

    // Set up before the adapter search, which reaches ports through the WinIo functions.
    WinIoBinding winio(machine);
    Dialog d;
    // With --trace alone no sink is set, so the engine's trace lines go to standard output among
    // the text.
    if (!o.tracing) d.engine.trace_sink = discard;
    else if (o.json) d.engine.trace_sink = to_stderr;
    Adapter adapter;
    int stop = -1;
    // Without --adapter the dialog's own start chooses, and the first adapter it found is the one
    // described.
    if (o.adapter.empty()) {
        bool open = dialog_start(d);
        if (!open || !d.ready) stop = exit_no_adapter;
        else adapter = dialog_adapter(d);
    } else {
        stop = start_on(d, o.adapter, adapter);
        // A malformed --adapter returns here, before the banner and without dialog_end.
        if (stop == exit_usage) return stop;
    }
    // The banner and the dialog's messages are printed even when no adapter could be started.
    if (!o.json) {
        std::printf("Qiv Cable Diagnostic Utility\n");
        for (const std::string& m : d.messages) std::printf("[message] %s\n", m.c_str());
    }
    // On failure the JSON holds a null adapter, the messages and the exit status.
    if (stop >= 0) {
        if (o.json) {
            Json j;
            j.open_object();
            j.null("adapter");
            j.open_array("messages");
            for (const std::string& m : d.messages) j.value(nullptr, m);
            j.close_array();
            j.value("exit_status", long(stop));
            j.close_object();
            std::fputs(j.text().c_str(), stdout);
        }
        dialog_end(d);
        return stop;
    }
    if (!o.json) {
        // The labels print in this fixed order, whatever order they were added in.
        static const struct {
            int id;
            const char* name;
        } label_names[] = {{label_nic, "NIC-number"}, {label_phy, "PhyID"}, {label_mem_base, "MemBaseAddr"},
                           {label_io_base, "IOBaseAddr"}, {label_irq, "IRQ"}};
        for (auto& n : label_names)
            for (const Label& l : d.labels)
                if (l.id == n.id) std::printf("%-12s%s\n", n.name, l.text.c_str());
    }

    // The reports in the order asked for, each as its button runs it; the last of each kind counts.
    bool have_cable = false, have_link = false, have_skew = false, have_swap = false, have_polarity = false;
    DiagRequest cable, link, skew, swap, polarity;
    PhyLink phy;
    // Each report stores its request so the JSON and summary below use the last run of each kind.
    auto run = [&](const std::string& report) {
        std::vector<std::string> lines;
        if (report == "cable") {
            lines = cable_diag(d, &cable);
            have_cable = true;
        } else if (report == "link-speed") {
            // Right after the Link Speed command, the PHY's own link is read as well, since that
            // command's report speaks only of gigabit links.
            link = run_report(d, 2);
            lines = link_speed_lines(link);
            phy = phy_link(d.engine);
            have_link = true;
        } else if (report == "skew") {
            skew = run_report(d, 6);
            lines = skew_lines(skew);
            have_skew = true;
        } else if (report == "swap") {
            swap = run_report(d, 4);
            lines = swap_lines(swap);
            have_swap = true;
        } else {
            polarity = run_report(d, 5);
            lines = polarity_lines(polarity);
            have_polarity = true;
        }
        if (!o.json) print_lines(title_of(report), lines);
    };
    for (size_t i = 0; i < o.reports.size(); ++i) {
        // A second goes by between two buttons, as it does for a person: long enough for a link
        // the cable test took down to come back.
        if (i) machine.in8_repeat(0x61, 2000 * 1000);
        run(o.reports[i]);
    }
    // A picture or a TDR is of a cable test: one is run when none was asked for.
    if (!have_cable && (!o.plot.empty() || o.tdr)) run("cable");

    // Without a cable test the status stays exit_good.
    CableReport report;
    std::vector<TdrRow> tdr;
    int status = exit_good;
    if (have_cable) {
        report = cable_report(d.engine, cable);
        if (o.tdr) tdr = tdr_rows(d.engine, o.range);
        // A fault gives exit 1, a pair that could not be tested gives exit 4, and anything else
        // gives 0.
        status = report.verdict == CableVerdict::fault      ? exit_fault
                 : report.verdict == CableVerdict::untested ? exit_untested
                                                            : exit_good;
    }
    if (!o.plot.empty()) {
        std::string svg = cable_plot_svg(d.engine, cable,
                                         "Cable test of the adapter at " + adapter.place() + " (" +
                                             d.engine.phy->name + format(", PHY 0x%08X)", d.engine.phy_id));
        std::FILE* f = std::fopen(o.plot.c_str(), "w");
        // The picture counts as written only if every byte went out and fclose succeeded. A
        // failure sets exit_output over whatever the cable verdict gave.
        bool written = f && std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
        if (f && std::fclose(f) != 0) written = false;
        if (!written) {
            std::fprintf(stderr, "trelm: cannot write %s: %s\n", o.plot.c_str(), std::strerror(errno));
            status = exit_output;
        }
    }

    if (o.json) {
        Json j;
        j.open_object();
        j.open_object("adapter");
        j.value("place", adapter.place());
        j.value("device_id", format("0x%04X", adapter.id >> 16));
        j.value("io_base", format("0x%04X", unsigned(adapter.io_base)));
        j.value("memory_base", format("0x%08X", adapter.mem_base));
        j.value("irq", long(adapter.irq));
        j.value("phy_id", format("0x%08X", d.engine.phy_id));
        j.value("phy", d.engine.phy ? d.engine.phy->name : nullptr);
        j.close_object();
        j.open_array("messages");
        for (const std::string& m : d.messages) j.value(nullptr, m);
        j.close_array();
        if (have_cable) {
            j.open_object("cable");
            write_cable_json(j, report);
            if (o.tdr) {
                j.open_object("tdr");
                write_tdr_json(j, o.range, tdr);
                j.close_object();
            }
            j.close_object();
        }
        if (have_link) {
            j.open_object("link_speed");
            j.value("status", long(link.status));
            j.value("code", long(link.result[0]));
            // The link speed text is the report's second line with its first character removed.
            j.value("text", link_speed_lines(link)[1].substr(1));
            j.open_object("phy_link");
            j.value("up", phy.up);
            if (phy.up) {
                j.value("speed_mbps", long(phy.mbps));
                j.value("duplex", phy.full ? "full" : "half");
            }
            j.close_object();
            j.close_object();
        }
        if (have_skew) write_pair_values(j, "skew", skew, no_text);
        if (have_swap) write_pair_values(j, "swap", swap, swap_text);
        if (have_polarity) write_pair_values(j, "polarity", polarity, polarity_text);
        j.value("exit_status", long(status));
        j.close_object();
        std::fputs(j.text().c_str(), stdout);
    } else if (!o.dialog_only) {
        std::vector<std::string> lines;
        if (have_cable) lines = summary_lines(report);
        if (have_link) lines.push_back("Link: " + phy_link_text(phy));
        print_lines("Summary", lines);
        if (o.tdr) print_lines("TDR", tdr_lines(tdr));
    }
    dialog_end(d);
    return status;
}

}  // namespace qiv::trelm
