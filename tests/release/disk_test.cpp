// The DOS disk as a user gets it: its files read back from the image with mtools, laid out on the
// simulated PC's drive C: as its README.TXT says (CONFIG.SYS at the top, the rest in C:\NET), and
// booted: the driver loads from the sample files and a protocol binds to it and opens the adapter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "instruments/harness.h"
#include "sim/cpu/cpu.h"
#include "sim/dos/dos.h"
#include "sim/ndis/protman.h"
#include "tests/support/bench_fixture.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace qiv::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs a command line of fixed words (paths of our own temporary folders), its standard output to
// `out`: its exit status.
int run(const std::string& command, const fs::path& out = "/dev/null") {
    std::string line = "MTOOLSRC=/dev/null " + command + " >'" + out.string() + "' 2>/dev/null";
    return std::system(line.c_str());
}

// A file of the image, copied out to `to`.
void read_back(const std::string& name, const fs::path& to) {
    ASSERT_EQ(run(std::string(QIV_MCOPY) + " -n -i '" QIV_DOS_DISK "' ::" + name + " '" + to.string() + "'"), 0)
        << name << " is not on the disk";
}

std::string text_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The PC of the disk's user: one QivB with a link partner, drive C: in a temporary folder holding the
// disk's files where README.TXT puts them; `ini` replaces the sample PROTOCOL.INI when given.
struct DiskPc {
    explicit DiskPc(const std::string& ini = {}) : f(one_qivb_bench(QivbBench{.adapter_keys = "medium = \"partner\"\n"})) {
        fs::create_directory(f.dir.path() / "NET");
        read_back("CONFIG.SYS", f.dir.path() / "CONFIG.SYS");
        read_back("QIVA.DOS", f.dir.path() / "NET" / "QIVA.DOS");
        read_back("PROTOCOL.INI", f.dir.path() / "NET" / "PROTOCOL.INI");
        if (!ini.empty()) std::ofstream(f.dir.path() / "NET" / "PROTOCOL.INI", std::ios::binary) << ini;
        sim::ndis::register_protman(f.pc->host_drivers());
        f.pc->boot();
    }
    // The driver resident, a protocol bound to the section of the sample and the adapter open.
    void expect_working() {
        bool resident = false;
        for (const auto& d : f.pc->dos().devices()) resident = resident || d.name == "QIVA$";
        EXPECT_TRUE(resident) << f.out;
        EXPECT_THAT(f.out, HasSubstr("DOS NDIS 2.0.1 Driver Version:0.43"));
        EXPECT_THAT(f.out, Not(HasSubstr("***")));
        EXPECT_THAT(f.out, Not(HasSubstr("Initialization failure")));
        sim::ndis::ProtocolManager* pm = nullptr;
        for (const auto& d : f.pc->dos().devices())
            if (auto* p = dynamic_cast<sim::ndis::ProtocolManager*>(d.host)) pm = p;
        ASSERT_NE(pm, nullptr) << f.out;
        sim::ndis::ProtocolHarness h(f.pc->cpu(), *pm);
        EXPECT_EQ(h.bind("QIVA_NIF"), sim::ndis::status::success) << f.out;
        EXPECT_EQ(h.open(), sim::ndis::status::success);
    }
    PcFixture f;
};

TEST(DosDisk, HoldsTheDriverAndItsSamplesInDosLineEnds) {
    TempDir t;
    ASSERT_EQ(run(std::string(QIV_MDIR) + " -b -i '" QIV_DOS_DISK "' ::", t.path() / "list"), 0);
    std::set<std::string> names;
    std::istringstream list(text_of(t.path() / "list"));
    for (std::string line; std::getline(list, line);) names.insert(line);
    EXPECT_EQ(names, (std::set<std::string>{"::/QIVA.DOS", "::/CONFIG.SYS", "::/PROTOCOL.INI", "::/README.TXT"}));

    read_back("QIVA.DOS", t.path() / "QIVA.DOS");
    EXPECT_EQ(text_of(t.path() / "QIVA.DOS").substr(0, 2), "MZ");
    for (const char* name : {"CONFIG.SYS", "PROTOCOL.INI", "README.TXT"}) {
        read_back(name, t.path() / name);
        std::string text = text_of(t.path() / name);
        ASSERT_FALSE(text.empty()) << name;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << name;
        EXPECT_EQ(std::regex_search(text, std::regex("[^\r]\n")), false) << name << " has a bare line feed";
    }
}

TEST(DosDisk, BootsFromTheSampleFiles) {
    DiskPc pc;
    pc.expect_working();
}

// Every keyword line the sample comments out, taken in: the driver still loads and works. The lines
// are the whole vocabulary the driver takes besides DRIVERNAME.
TEST(DosDisk, EverySampleKeywordLoads) {
    TempDir t;
    read_back("PROTOCOL.INI", t.path() / "PROTOCOL.INI");
    std::string sample = text_of(t.path() / "PROTOCOL.INI");
    std::regex keyword_line("; ([A-Z]+) = .+\r");
    std::set<std::string> keywords;
    size_t at = 0;
    for (size_t end; (end = sample.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = sample.substr(at, end - at);
        std::smatch m;
        if (!std::regex_match(line, m, keyword_line)) continue;
        if (m[1] == "DRIVERNAME" || m[1] == "BINDINGS") continue;  // the example protocol's section
        keywords.insert(m[1]);
        std::string ini = sample;
        ini.erase(at, 2);
        SCOPED_TRACE(line);
        DiskPc pc(ini);
        pc.expect_working();
    }
    EXPECT_EQ(keywords, (std::set<std::string>{"SLOT", "MEDIATYPE", "TXQUEUE", "RXQUEUE", "NETADDRESS", "RXEARLYSIZE"}));
}

}  // namespace
}  // namespace qiv::test
