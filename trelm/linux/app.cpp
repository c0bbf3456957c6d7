#include "trelm/linux/app.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "trelm/dialog.h"
#include "trelm/linux/plot.h"
#include "trelm/linux/winio_machine.h"

namespace qiv::trelm {

namespace {

const char usage[] =
    "usage: trelm [cable] [link-speed] [skew] [swap] [polarity] [--plot FILE.svg] [--trace]\n"
    "  Runs the cable diagnostic on the first Qiv adapter and prints what the dialog shows:\n"
    "  its labels, then the list box of each button in the order given (default: cable).\n"
    "  cable       Cable Diag: fault and distance of each pair\n"
    "  link-speed  Link Speed: the speed both ends agreed on (takes four seconds)\n"
    "  skew        Check Skew: delay of each pair\n"
    "  swap        pair swap report (a hidden button)\n"
    "  polarity    pair polarity report (a hidden button)\n"
    "  --plot F    writes the echoes of the last cable test as an SVG picture to F\n"
    "  --trace     prints the engine's trace lines as they come\n";

void discard(void*, const char*) {}

void print_lines(const char* title, const std::vector<std::string>& lines) {
    std::printf("\n[%s]\n", title);
    for (const std::string& l : lines) std::printf("%s\n", l.c_str());
}

}  // namespace

int trelm_main(Machine& machine, int argc, char** argv) {
    std::vector<std::string> reports;
    const char* plot = nullptr;
    bool tracing = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "cable" || a == "link-speed" || a == "skew" || a == "swap" || a == "polarity") {
            reports.push_back(a);
        } else if (a == "--plot" && i + 1 < argc) {
            plot = argv[++i];
        } else if (a == "--trace") {
            tracing = true;
        } else if (a == "-h" || a == "--help" || a == "/?") {
            std::fputs(usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "trelm: unknown argument \"%s\"\n%s", a.c_str(), usage);
            return 2;
        }
    }
    if (reports.empty()) reports.push_back("cable");

    // The program runs on a PC that has been up for a while: links have settled.
    machine.in8_repeat(0x61, 2000 * 1000);

    WinIoBinding winio(machine);
    Dialog d;
    if (!tracing) d.engine.trace_sink = discard;
    bool open = dialog_start(d);
    std::printf("Qiv Cable Diagnostic Utility\n");
    for (const std::string& m : d.messages) std::printf("[message] %s\n", m.c_str());
    if (!open || !d.ready) {
        dialog_end(d);
        return 1;
    }
    static const struct {
        int id;
        const char* name;
    } label_names[] = {{label_nic, "NIC-number"}, {label_phy, "PhyID"}, {label_mem_base, "MemBaseAddr"},
                       {label_io_base, "IOBaseAddr"}, {label_irq, "IRQ"}};
    for (auto& n : label_names)
        for (const Label& l : d.labels)
            if (l.id == n.id) std::printf("%-12s%s\n", n.name, l.text.c_str());

    DiagRequest last;
    bool have_cable = false;
    for (const std::string& r : reports) {
        if (r == "cable") {
            print_lines("Cable Diag", cable_diag(d, &last));
            have_cable = true;
        } else if (r == "link-speed") {
            print_lines("Link Speed", link_speed_report(d));
        } else if (r == "skew") {
            print_lines("Check Skew", skew_report(d));
        } else if (r == "swap") {
            print_lines("Check Swap", swap_report(d));
        } else {
            print_lines("Check Polarity", polarity_report(d));
        }
    }
    int status = 0;
    if (plot) {
        if (!have_cable) print_lines("Cable Diag", cable_diag(d, &last));
        std::string svg = cable_plot_svg(d.engine, last);
        std::FILE* f = std::fopen(plot, "w");
        if (!f || std::fwrite(svg.data(), 1, svg.size(), f) != svg.size()) {
            std::fprintf(stderr, "trelm: cannot write %s\n", plot);
            status = 1;
        }
        if (f && std::fclose(f) != 0) status = 1;
    }
    dialog_end(d);
    return status;
}

}  // namespace qiv::trelm
