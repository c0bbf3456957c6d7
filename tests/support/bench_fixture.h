// Helpers for tests that build a simulated PC from a bench text in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "sim/bench.h"
#include "sim/pc.h"

namespace qiv::test {

// A fresh folder under the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qiv-test-XXXXXX").string();
        char* p = mkdtemp(tmpl.data());
        path_ = p ? std::filesystem::path(p) : std::filesystem::temp_directory_path();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A bench named `name` with one QivB at 00:04.0 (I/O 0xE800, IRQ 11, station address
// 00:11:22:33:44:55) and its gigabit PHY at address 1.
inline std::string one_qivb_bench(const std::string& name) {
    return "name = \"" + name + R"("
[[adapter]]
model = "QivB"
bus = 0
device = 4
io_base = 0xE800
irq = 11
station_address = "00:11:22:33:44:55"
[[adapter.phy]]
id = "0x001C/0xC912"
address = 1
)";
}

// Reads a bench from text with its state in `state`; the test fails if the bench does not read.
inline sim::Bench bench_from_text(const std::string& text, const std::filesystem::path& state) {
    sim::BenchError err;
    auto b = sim::load_bench_text(text, "test.toml", state, err);
    EXPECT_TRUE(b.has_value()) << err.text();
    return b ? *b : sim::Bench{};
}

// A PC on a bench text, with its DOS directory and state folder in a temporary folder and its
// console captured.
struct PcFixture {
    explicit PcFixture(const std::string& bench_text = "name = \"t\"\n")
        : bench(bench_from_text(bench_text, dir.path() / "state")), pc(std::make_unique<sim::Pc>(bench)) {
        pc->set_dos_dir(dir.path());
        pc->set_console([this](uint16_t h, std::string_view t) { (h == 2 ? err : out).append(t); });
    }
    TempDir dir;
    sim::Bench bench;
    std::unique_ptr<sim::Pc> pc;
    std::string out, err;
};

}  // namespace qiv::test
