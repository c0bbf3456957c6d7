// The `trelm` command on Linux as a technician or a script uses it: the dialog's lines, the plain
// summary, the exit status, JSON, the TDR, the adapter choice, the picture, and the mistakes of a
// command line.
#include <cctype>
#include <map>
#include <memory>
#include <variant>

#include "tests/support/files.h"
#include "tests/trelm/trelm_rig.h"
#include "trelm/linux/app.h"

namespace qiv::test {
namespace {

// The command on a bench, in this process.
struct Command : PcFixture {
    using PcFixture::PcFixture;
    // Puts "trelm" in front as the program name, points argv at the strings of `args` (a by-value
    // copy that is not resized afterwards, so the pointers stay valid through the call), and
    // captures both streams around trelm_main so that `output` and `errors` hold exactly what this
    // one call printed; the exit status is returned as it came.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "trelm");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = trelm::trelm_main(*pc, int(argv.size()), argv.data());
        output = testing::internal::GetCapturedStdout();
        errors = testing::internal::GetCapturedStderr();
        return status;
    }
    // Overwritten by each run, so a test reads them right after the run it checks.
    std::string output, errors;
};

// Reads a bench file as shipped in the source tree's benches folder, so these tests check the same
// benches a user would load.
std::string shipped(const char* name) { return read_file(std::filesystem::path(QIV_SOURCE_DIR) / "benches" / name); }

// The part of the output from "[TITLE]" to the next section.
std::string section(const std::string& out, const std::string& title) {
    // The header must start its own line with the newline after it; a title that does not appear
    // gives an empty string, which fails the equality checks instead of matching by accident.
    size_t a = out.find("[" + title + "]\n");
    if (a == std::string::npos) return {};
    // The slice keeps the first newline of the blank line and drops the second: for
    // "[A]\nx\n\n[B]" a is 0, b is 5, and the length 5 + 1 - 0 = 6 yields "[A]\nx\n"; with no
    // later section it runs to the end of the output.
    size_t b = out.find("\n\n[", a);
    return out.substr(a, b == std::string::npos ? std::string::npos : b + 1 - a);
}

// Just enough JSON to look into what the command prints; a document that does not parse fails.
struct JsonValue {
    // The null alternative comes first, so a default-constructed value is null; the parser relies
    // on this for "null", and lookups rely on it for what is missing.
    std::variant<std::nullptr_t, bool, double, std::string, std::vector<JsonValue>, std::map<std::string, JsonValue>> v;
    // A missing key, or a value that is not an object, yields one shared null value rather than
    // throwing, so chains like j["a"]["b"] simply end in null and the check on them fails.
    const JsonValue& operator[](const std::string& key) const {
        static const JsonValue missing;
        auto* m = std::get_if<std::map<std::string, JsonValue>>(&v);
        if (!m || !m->count(key)) return missing;
        return m->at(key);
    }
    // Same for indexes: a non-array or an index past the end gives the shared null value.
    const JsonValue& operator[](size_t i) const {
        static const JsonValue missing;
        auto* a = std::get_if<std::vector<JsonValue>>(&v);
        return a && i < a->size() ? (*a)[i] : missing;
    }
    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v); }
    std::string str() const { return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "?"; }
    // Values of the wrong kind read as "?" or -12345, which no expectation in these tests uses, so
    // a wrong kind shows up as a mismatch.
    double num() const { return std::holds_alternative<double>(v) ? std::get<double>(v) : -12345; }
    // Anything that is not an array has size 0, which lets a missing "coupled_to" count as an
    // empty list.
    size_t size() const {
        auto* a = std::get_if<std::vector<JsonValue>>(&v);
        return a ? a->size() : 0;
    }
};

// A recursive-descent parser over a referenced string: `at` is the cursor and `ok` only ever goes
// from true to false, so one error anywhere marks the whole document as failed. The text must
// outlive the parser.
struct JsonParser {
    const std::string& s;
    size_t at = 0;
    bool ok = true;
    void space() {
        while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
    }
    // Skips whitespace first, so callers never skip it themselves before a punctuation mark.
    bool eat(char c) {
        space();
        if (at < s.size() && s[at] == c) return ++at, true;
        return false;
    }
    std::string string() {
        std::string out;
        if (!eat('"')) return ok = false, out;
        while (at < s.size() && s[at] != '"') {
            if (s[at] == '\\' && at + 1 < s.size()) ++at;
            out += s[at++];
        }
        ok &= eat('"');
        return out;
    }
    JsonValue value() {
        JsonValue j;
        space();
        if (at >= s.size()) return ok = false, j;
        char c = s[at];
        // Objects and arrays loop while the last element parsed and a comma follows; a repeated
        // key keeps its last value.
        if (c == '{') {
            ++at;
            std::map<std::string, JsonValue> m;
            if (!eat('}')) {
                do {
                    std::string k = string();
                    ok &= eat(':');
                    m[k] = value();
                } while (ok && eat(','));
                ok &= eat('}');
            }
            j.v = std::move(m);
        } else if (c == '[') {
            ++at;
            std::vector<JsonValue> a;
            if (!eat(']')) {
                do a.push_back(value());
                while (ok && eat(','));
                ok &= eat(']');
            }
            j.v = std::move(a);
        } else if (c == '"') {
            j.v = string();
        } else if (s.compare(at, 4, "null") == 0) {
            at += 4;
        } else if (s.compare(at, 4, "true") == 0 || s.compare(at, 5, "false") == 0) {
            j.v = s[at] == 't';
            at += s[at] == 't' ? 4 : 5;
        } else {
            // Anything else must be a number: stod reads as much of the rest as it can, and when
            // it throws, used stays 0 and the cursor does not move.
            size_t used = 0;
            try {
                j.v = std::stod(s.substr(at), &used);
            } catch (...) {
                ok = false;
            }
            at += used;
        }
        return j;
    }
};

// Exactly one value with nothing but whitespace after it; otherwise a test failure is recorded,
// but what was parsed is still returned so later checks can run.
JsonValue parse_json(const std::string& text) {
    JsonParser p{text};
    JsonValue j = p.value();
    p.space();
    EXPECT_TRUE(p.ok && p.at == text.size()) << "not one JSON document:\n" << text;
    return j;
}

// A fault gives exit status 1; rfind(..., 0) == 0 checks that the output starts with the dialog's
// adapter header.
TEST(TrelmCommand, ThirtyMetresWithPairBOpenAt12) {
    Command c(shipped("cable-30m-b-open.toml"));
    std::filesystem::path svg = c.dir.path() / "echoes.svg";
    ASSERT_EQ(c.run({"--plot", svg.string()}), 1) << "a fault was found";
    EXPECT_EQ(c.output.rfind("Qiv Cable Diagnostic Utility\nNIC-number  Qiv  191\nPhyID       Broadcom PHY BCM5461\n"
                             "MemBaseAddr F4000000\nIOBaseAddr  E800\nIRQ         B\n",
                             0),
              0u)
        << c.output;
    EXPECT_EQ(section(c.output, "Cable Diag"),
              "[Cable Diag]\nCable Status :\n A = CD_NO_FAULT  \n B = CD_OPEN  \n C = CD_NO_FAULT  \n D = CD_NO_FAULT  \n"
              "Cable Length (unit:(Meter)) \n A = 29.829999 \n B = 12.140000  \n C = 29.829999  \n D = 29.829999  \n");
    EXPECT_EQ(section(c.output, "Summary"),
              "[Summary]\nPairs (distances to 0.1 m; one step of the echo record is 0.41 m):\n"
              "  A: OK, 29.8 m long\n  B: open at 12.1 m\n  C: OK, 29.8 m long\n  D: OK, 29.8 m long\n"
              "Verdict: fault found\n");
    EXPECT_EQ(c.output.find("getCableDiag"), std::string::npos) << "no trace without --trace";

    // The picture: each pair's echo against its thresholds, the termination record of the three
    // pairs whose end it found, and the findings, on one axis.
    std::string picture = read_file(svg);
    // Each search restarts one character after the last match, so overlapping matches would each
    // count.
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = picture.find(what); at != std::string::npos; at = picture.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<polyline fill=\"none\" stroke=\"#2456c8\" stroke-width=\"1.3\""), 4u) << "one echo per pair";
    // Eight threshold lines are the four pairs times the two signs; the six green thin lines below
    // are two for each of the three termination records.
    EXPECT_EQ(count("<polyline fill=\"none\" stroke=\"#d0312d\""), 8u) << "echo thresholds, both signs";
    EXPECT_EQ(count("<polyline fill=\"none\" stroke=\"#1f9a3a\" stroke-width=\"1.3\""), 3u);
    EXPECT_EQ(count("<polyline fill=\"none\" stroke=\"#1f9a3a\" stroke-width=\"1\""), 6u) << "termination thresholds";
    EXPECT_EQ(count("<polyline fill=\"none\" stroke=\"#d9780f\""), 0u) << "no coupling, no crosstalk record";
    EXPECT_EQ(count("stroke=\"black\" stroke-width=\"2\""), 4u) << "a finding on every pair";
    EXPECT_NE(picture.find(">pair B: open at 12.1 m</text>"), std::string::npos);
    EXPECT_NE(picture.find(">+10000</text>"), std::string::npos) << "an amplitude axis";
}

// The exit status, with the verdict, for what a script meets.
TEST(TrelmCommand, TheExitStatusSaysWhatWasFound) {
    // Besides a good cable: pair C with noise on it, and a 3 m cable whose pairs open within 20
    // cm, one of them at 120 cm.
    CableBench good;
    CableBench noisy;
    noisy.pairs[2] = "noise = 200";
    CableBench telephone;
    telephone.length_cm = 300;
    for (int p : {0, 1, 3}) telephone.pairs[p] = "fault = \"open\", at_cm = 20";
    telephone.pairs[2] = "fault = \"open\", at_cm = 120";
    struct Case {
        const char* what;
        std::string bench;
        int status;
        const char* says;
    } cases[] = {
        {"a good cable", good.text(), 0, "Verdict: good, every pair in order\n"},
        {"an open pair", shipped("cable-30m-b-open.toml"), 1, "Verdict: fault found\n"},
        {"a telephone cable", telephone.text(), 1,
         "Looks like a telephone cable (the dialog's RJ11_1): short opens on the pairs it lacks\n"},
        {"a gigabit link up", shipped("cable-gigabit-link.toml"), 4, "Verdict: not every pair could be tested\n"},
        {"a pair that never falls quiet", noisy.text(), 4,
         "  C: not measured: the pair never fell quiet (a signal or noise on it)\n"},
        {"no adapter", "name = \"empty\"\n", 3, "[message] No Qiv NIC avaliable!\n"},
        {"a PHY Trelm does not know", "[[adapter]]\n", 3, "[message] Can't find Broadcom PHY!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Command cmd(c.bench);
        EXPECT_EQ(cmd.run({}), c.status);
        EXPECT_NE(cmd.output.find(c.says), std::string::npos) << cmd.output;
        // Status 3 means nothing was tested, so no summary may appear.
        if (c.status == 3) {
            EXPECT_EQ(cmd.output.find("[Summary]"), std::string::npos);
        }
    }
    Command cmd(good.text());
    // A plot that cannot be written gives status 5, while the cable test itself still prints its
    // verdict.
    EXPECT_EQ(cmd.run({"--plot", (cmd.dir.path() / "no-such-folder" / "x.svg").string()}), 5);
    EXPECT_NE(cmd.errors.find("trelm: cannot write "), std::string::npos) << cmd.errors;
    EXPECT_NE(cmd.output.find("Verdict: good"), std::string::npos) << "the test itself still reports";
}

TEST(TrelmCommand, CommandLineMistakesAreNamed) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bogus"}, "trelm: unknown argument \"--bogus\""},
        {{"--plot"}, "trelm: --plot needs a file name"},
        {{"--plot", "--json"}, "trelm: --plot needs a file name"},
        {{"--adapter"}, "trelm: --adapter needs an adapter (N or BB:DD.F)"},
        {{"--json", "cable", "--json"}, "trelm: --json is given twice"},
        {{"--plot=a.svg", "--plot", "b.svg"}, "trelm: --plot is given twice"},
        {{"--from", "3"}, "trelm: --from, --to and --step go with --tdr"},
        {{"--tdr", "--step", "0"}, "trelm: --step is at least 0.01 m"},
        {{"--tdr", "--from", "ten"}, "trelm: --from \"ten\" is not a distance in metres"},
        {{"--tdr", "--from", "20", "--to", "10"}, "trelm: --to lies before --from"},
        {{"--tdr", "--from", "200"}, "trelm: --from lies beyond the echo record"},
        {{"--dialog", "--json"}, "trelm: --dialog prints the dialog's lines only"},
        {{"--json=yes"}, "trelm: --json takes no value"},
        {{"--adapter", "first"}, "trelm: --adapter \"first\" is neither a number nor a PCI place BB:DD.F"},
    };
    // Every mistake gives status 2, its message at the start of standard error and nothing at all
    // on standard output, since nothing may run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Command cmd(CableBench{}.text());
        EXPECT_EQ(cmd.run(c.args), 2);
        EXPECT_EQ(cmd.errors.rfind(c.message, 0), 0u) << cmd.errors;
        EXPECT_EQ(cmd.output, "") << "nothing ran";
    }
}

// One JSON document with every pair, the reports asked for, the TDR and the status; nothing else
// on standard output.
TEST(TrelmCommand, JsonForScripts) {
    Command c(shipped("cable-short-and-crossed.toml"));
    ASSERT_EQ(c.run({"--json", "cable", "skew", "swap", "polarity", "link-speed", "--tdr", "--from", "19",
                     "--to", "21", "--step", "0.5"}),
              1);
    // Parsing the whole standard output also checks that nothing but the one JSON document went
    // there.
    JsonValue j = parse_json(c.output);
    EXPECT_EQ(j["adapter"]["place"].str(), "00:04.0");
    EXPECT_EQ(j["adapter"]["phy_id"].str(), "0x0143BC80");
    const JsonValue& cable = j["cable"];
    EXPECT_EQ(cable["verdict"].str(), "fault");
    EXPECT_DOUBLE_EQ(cable["resolution_m"].num(), 0.41);
    struct Pair {
        const char* name;
        double code;
        const char* meaning;
        double distance_m;
        const char* coupled_to;
    } want[] = {{"A", 4, "short", 20.0, nullptr},
                {"B", 0, "no fault", 59.9, nullptr},
                {"C", 1, "coupled", 45.1, "D"},
                {"D", 1, "coupled", 45.1, "C"}};
    ASSERT_EQ(cable["pairs"].size(), 4u);
    // Pairs come in A to D order, each with its code, its meaning and its distance within 5 cm.
    for (size_t k = 0; k < 4; ++k) {
        const JsonValue& p = cable["pairs"][k];
        SCOPED_TRACE(want[k].name);
        EXPECT_EQ(p["pair"].str(), want[k].name);
        EXPECT_EQ(p["code"].num(), want[k].code);
        EXPECT_EQ(p["meaning"].str(), want[k].meaning);
        EXPECT_NEAR(p["distance_m"].num(), want[k].distance_m, 0.05);
        if (want[k].coupled_to) {
            EXPECT_EQ(p["coupled_to"][0].str(), want[k].coupled_to);
        }
        // Uncoupled pairs must list nobody: a missing or empty "coupled_to" has size 0.
        EXPECT_EQ(p["coupled_to"].size(), want[k].coupled_to ? 1u : 0u);
    }
    // The TDR: five rows, 19 to 21 m; pair A's short reaches below its threshold at 20 m.
    const JsonValue& points = cable["tdr"]["points"];
    // From 19 to 21 m in steps of 0.5 m there are five rows, 19, 19.5, 20, 20.5 and 21, so index 2
    // is the row at 20 m.
    ASSERT_EQ(points.size(), 5u);
    EXPECT_DOUBLE_EQ(points[2]["distance_m"].num(), 20.0);
    // A short reflects with the opposite sign, so pair A's value lies below the negative threshold
    // there, while pair B stays near zero.
    EXPECT_LT(points[2]["A"].num(), -points[2]["threshold"].num());
    EXPECT_LT(std::abs(points[2]["B"].num()), 100);
    // Reports without a link: nothing valid per pair, and the dialog's link speed text.
    EXPECT_TRUE(j["skew"]["A"].is_null());
    EXPECT_TRUE(j["swap"]["D"].is_null());
    EXPECT_TRUE(j["polarity"]["C"].is_null());
    EXPECT_EQ(j["link_speed"]["text"].str(), "No highest common denominator");
    EXPECT_EQ(j["link_speed"]["status"].num(), 4);
    EXPECT_EQ(j["exit_status"].num(), 1);

    // On a crossed gigabit link: the swap, polarity and skew of each pair, and no echo test.
    Command link(shipped("cable-gigabit-link.toml"));
    // A gigabit link gives status 4, since the echo test cannot run on the pairs; the live record
    // still gives about 40 m.
    ASSERT_EQ(link.run({"--json", "cable", "skew", "swap", "polarity", "link-speed"}), 4);
    JsonValue l = parse_json(link.output);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(l["cable"]["pairs"][k]["meaning"].str(), "gigabit link up");
        EXPECT_NEAR(l["cable"]["pairs"][k]["distance_m"].num(), 40.0, 2.5) << "the live record";
    }
    EXPECT_EQ(l["skew"]["C"].num(), 1);
    EXPECT_EQ(l["swap"]["A"].str(), "B");
    EXPECT_EQ(l["polarity"]["B"].str(), "inverted");
    EXPECT_EQ(l["polarity"]["A"].str(), "correct");
    EXPECT_EQ(l["link_speed"]["text"].str(), "1000 BASE-T full duplex");
    EXPECT_EQ(l["link_speed"]["phy_link"]["speed_mbps"].num(), 1000);

    // With nothing to test, the messages and the status.
    Command none("name = \"empty\"\n");
    // With no adapter, status 3 and a null adapter, and the dialog's message, spelt as the dialog
    // spells it.
    ASSERT_EQ(none.run({"--json"}), 3);
    JsonValue n = parse_json(none.output);
    EXPECT_TRUE(n["adapter"].is_null());
    EXPECT_EQ(n["messages"][0].str(), "No Qiv NIC avaliable!");
}

TEST(TrelmCommand, TdrAsText) {
    Command c(shipped("cable-30m-b-open.toml"));
    ASSERT_EQ(c.run({"--tdr"}), 1);
    std::string tdr = section(c.output, "TDR");
    std::vector<std::string> rows;
    // Only lines ended by a newline count as rows.
    for (size_t at = 0, end; (end = tdr.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(tdr.substr(at, end - at));
    // A heading and a row for every position from the connector to the record's end.
    ASSERT_EQ(rows.size(), 4u + 372u);
    EXPECT_EQ(rows[3], "distance_m        A        B        C        D  threshold");
    EXPECT_EQ(rows[4].substr(0, 10), "      0.21");
    EXPECT_EQ(rows.back().substr(0, 10), "    152.88") << "the record's last position";
    // Pair B's open stands out at 12.1 m, above its threshold.
    for (const std::string& r : rows) {
        // The distance column is 10 characters wide, so the prefix picks the row at 12.14 m.
        if (r.rfind("     12.14", 0) != 0) continue;
        long a, b, cc, d, threshold;
        // %*f skips the distance; the five integers are the four pairs and the threshold.
        ASSERT_EQ(std::sscanf(r.c_str(), "%*f %ld %ld %ld %ld %ld", &a, &b, &cc, &d, &threshold), 5) << r;
        EXPECT_GT(b, threshold);
        EXPECT_LT(std::abs(a), 100);
    }
}

TEST(TrelmCommand, AnotherAdapterByNumberOrPlace) {
    // The first adapter's PHY is one Trelm does not know; the second has a cable.
    std::string bench = "[[adapter]]\ndevice = 4\n" + CableBench{}.text().substr(CableBench{}.text().find("[[adapter]]"));
    // The 27 characters are exactly "device = 4\nio_base = 0xE800"; the search finds the default
    // adapter's text, because the adapter put first has no io_base line, and moves it to device 9
    // with its own I/O base.
    bench.replace(bench.find("device = 4\nio_base = 0xE800"), 27, "device = 9\nio_base = 0xE400");
    {
        Command c(bench);
        // With no choice given the first adapter is used, and its PHY is unknown, so status 3.
        EXPECT_EQ(c.run({}), 3);
        EXPECT_NE(c.output.find("[message] Can't find Broadcom PHY!\n"), std::string::npos) << c.output;
    }
    // Adapters are numbered from 0, so "1" is the second; a PCI place is accepted with or without
    // its domain.
    for (const char* which : {"1", "00:09.0", "0000:00:09.0"}) {
        SCOPED_TRACE(which);
        Command c(bench);
        EXPECT_EQ(c.run({"--adapter", which}), 0) << c.errors;
        EXPECT_NE(c.output.find("IOBaseAddr  E400\n"), std::string::npos) << c.output;
        EXPECT_NE(c.output.find("Verdict: good"), std::string::npos) << c.output;
    }
    Command c(bench);
    // A number past the last adapter gives status 3 and lists the places that were found.
    EXPECT_EQ(c.run({"--adapter", "2"}), 3);
    EXPECT_EQ(c.errors, "trelm: no Qiv adapter number 2 (found 00:04.0, 00:09.0)\n");
}

TEST(TrelmCommand, DialogOnlyIsWhatTheWindowsProgramShows) {
    Command c(shipped("cable-30m-b-open.toml"));
    ASSERT_EQ(c.run({"--dialog", "cable", "skew"}), 1);
    EXPECT_EQ(c.output.find("[Summary]"), std::string::npos);
    // Without a link the dialog's skew list box shows -1 for every pair, and it must be the very
    // last thing printed.
    const std::string last = "\n[Check Skew]\nCheck Skew :  \nA = -1  B = -1  C = -1  D = -1 \n";
    size_t skew = c.output.find(last);
    ASSERT_NE(skew, std::string::npos) << c.output;
    EXPECT_EQ(skew + last.size(), c.output.size()) << "nothing after the last list box";
}

// The picture of pairs that were not measured, and of a coupling.
TEST(TrelmCommand, ThePictureSaysWhatItCouldNotMeasure) {
    struct Case {
        std::string bench;
        std::vector<std::string> in_picture;
    } cases[] = {
        {shipped("cable-gigabit-link.toml"), {">no echo test while a gigabit link is up: the live record only</text>",
                                              "Live record: one phase only."}},
        {[] {
             CableBench b;
             b.pairs[1] = "noise = 300";
             return b.text();
         }(),
         {">no record: the pair never fell quiet, or nothing could be recorded on it</text>"}},
        {shipped("cable-short-and-crossed.toml"),
         {">pair D hearing pair C's pulse</text>", "<polyline fill=\"none\" stroke=\"#d9780f\" stroke-width=\"1.3\""}},
    };
    for (const Case& c : cases) {
        Command cmd(c.bench);
        std::filesystem::path svg = cmd.dir.path() / "p.svg";
        // The exit status does not matter here; only the picture's text is checked.
        cmd.run({"--plot", svg.string()});
        std::string picture = read_file(svg);
        for (const std::string& w : c.in_picture) EXPECT_NE(picture.find(w), std::string::npos) << w;
    }
}

}  // namespace
}  // namespace qiv::test
