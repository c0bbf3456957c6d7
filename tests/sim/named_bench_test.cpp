// The bench a user names: a file, or one of the suite's installed benches by its name, whose state
// is kept in the user's state folder rather than beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "sim/bench.h"
#include "tests/support/temp_dir.h"

namespace qiv::test {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the test's length.
class EnvVar {
public:
    EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(NamedBench, InstalledBenchesByNameKeepTheirStateInTheUsersFolder) {
    TempDir t;
    fs::path data = t.path() / "share";
    fs::create_directories(data / "benches");
    std::ofstream(data / "benches" / "line.toml") << "name = \"line\"\n";
    std::ofstream(t.path() / "mine.toml") << "name = \"mine\"\n";
    EnvVar d("QIV_DATA", data.string());
    EnvVar s("XDG_STATE_HOME", (t.path() / "state").string());
    fs::path user_state = t.path() / "state" / "qiv" / "line.state";

    struct Case {
        std::string name;
        const char* file;  // the file read; nullptr: none
        fs::path state;
    } cases[] = {
        {"line", "line.toml", user_state},
        {"line.toml", "line.toml", user_state},
        {(data / "benches" / "line.toml").string(), "line.toml", user_state},
        {(data / "benches" / ".." / "benches" / "line.toml").string(), "line.toml", user_state},
        {(t.path() / "mine.toml").string(), "mine.toml", t.path() / "mine.state"},
        {"./line", nullptr, {}},  // a name with a folder is a path, never looked up
        {"nothing", nullptr, {}},
    };
    for (const Case& c : cases) {
        sim::BenchError error;
        std::optional<sim::Bench> b = sim::load_named_bench(c.name, error);
        ASSERT_EQ(b.has_value(), c.file != nullptr) << c.name << ": " << error.text();
        if (!b) {
            EXPECT_NE(error.text().find(c.name), std::string::npos) << error.text();
            continue;
        }
        EXPECT_EQ(fs::path(b->file).filename(), c.file) << c.name;
        EXPECT_EQ(b->state_dir, c.state) << c.name;
    }
}

TEST(NamedBench, WithoutTheSuitesDataFolderANameIsAFile) {
    TempDir t;
    EnvVar d("QIV_DATA", std::nullopt);
    sim::BenchError error;
    EXPECT_FALSE(sim::load_named_bench("cable-30m-b-open", error));
    EXPECT_NE(error.text().find("cannot read the bench file"), std::string::npos) << error.text();
}

}  // namespace
}  // namespace qiv::test
