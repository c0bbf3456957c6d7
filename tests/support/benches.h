// Bench texts the tests and fuzz targets build PCs from, written once.
#pragma once

#include <string>

namespace qiv::test {

struct QivbBench {
    std::string name = "t";
    bool south_bridge = false;  // a south bridge at 00:02.0 (power management, wake-up)
    std::string adapter_keys;   // more keys of the [[adapter]] table, one a line ("medium = \"loopback\"\n")
    std::string more;           // what follows the PHY: the adapter's sub-tables, further tables
};

// A bench with one QivB at 00:04.0 (I/O 0xE800, IRQ 11, station address 00:11:22:33:44:55) and its
// gigabit PHY at address 1: the model's defaults, spelled out so that a test shows what it runs on.
inline std::string one_qivb_bench(const QivbBench& b) {
    return "name = \"" + b.name + "\"\n" + (b.south_bridge ? "[south_bridge]\n" : "") + R"([[adapter]]
model = "QivB"
bus = 0
device = 4
io_base = 0xE800
irq = 11
station_address = "00:11:22:33:44:55"
)" + b.adapter_keys + R"([[adapter.phy]]
id = "0x001C/0xC912"
address = 1
)" + b.more;
}

inline std::string one_qivb_bench(const std::string& name) { return one_qivb_bench(QivbBench{.name = name}); }

}  // namespace qiv::test
