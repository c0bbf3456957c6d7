// trelm.exe under wine, worked from outside as a person would: on a cable bench its dialog shows
// what the Linux `trelm` shows for the same bench, line for line; with no adapter, an unsupported
// PHY, or no port access it says so in its message boxes; and a picture of the dialog is kept.
//
// One virtual X display, one wine prefix (made once in the build folder) and one wine server serve
// every case. Every process has a time limit: a wine that cannot start fails the test with a
// message instead of hanging it.
#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string bin = QIV_BIN_DIR;
const std::string work = QIV_WORK_DIR;
const std::string benches = std::string(QIV_SOURCE_DIR) + "/benches/";
const std::string prefix = work + "/wineprefix";
const std::string scratch = work + "/tmp";

struct Result {
    int status = -1;
    std::string out, err;
    bool timed_out = false;
};

// Runs argv with extra environment entries, collecting its output, for at most `seconds`; past that
// its whole process group is killed. The run is over when the process ends, not when its pipes
// close: wine's services and desktop, started by the first wine program of a session, inherit them
// and keep them open until the wine server ends. What the process wrote before it ended is read.
// A program that leaves a daemon behind (the wine server) runs with `capture` off: its output goes
// nowhere, and the daemon keeps no pipe of ours open.
Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env, int seconds,
           bool capture = true) {
    Result r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        r.err = "cannot make pipes";
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        dup2(capture ? out[1] : null, 1);
        dup2(capture ? err[1] : null, 2);
        dup2(null, 0);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (!capture) {
        close(out[0]);
        close(err[0]);
        out[0] = err[0] = -1;
    }
    int ended = int(syscall(SYS_pidfd_open, pid, 0));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {ended, POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    // Reads once from pipe k; false when it has closed (or, once made non-blocking, is empty).
    auto take = [&](int k) {
        char buf[4096];
        ssize_t n = read(fds[k].fd, buf, sizeof buf);
        if (n > 0) into[k]->append(buf, size_t(n));
        return n > 0 || (n < 0 && errno == EINTR);
    };
    for (;;) {
        bool open = fds[0].fd >= 0 || fds[1].fd >= 0;
        if (!open && ended < 0) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        if (poll(fds, 3, int(left.count())) < 0 && errno != EINTR) break;
        if (fds[2].fd >= 0 && (fds[2].revents & POLLIN)) {
            // Ended: what it wrote is in the pipes; whoever else holds them is not waited for.
            for (int k = 0; k < 2; ++k) {
                if (fds[k].fd < 0) continue;
                fcntl(fds[k].fd, F_SETFL, O_NONBLOCK);
                while (take(k)) {
                }
            }
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            if (!take(k)) {
                close(fds[k].fd);
                fds[k].fd = -1;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return r;
}

bool found(const char* path) { return path[0] && !std::strstr(path, "NOTFOUND") && access(path, X_OK) == 0; }

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class TrelmUnderWine : public testing::Test {
protected:
    static void SetUpTestSuite() { problem_ = set_up(); }

    static void TearDownTestSuite() {
        if (server_started_) run({QIV_WINESERVER, "-k"}, wine_env(), 60);
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
    }

    void SetUp() override { ASSERT_TRUE(problem_.empty()) << problem_; }

    // Wine keeps its server's folder under TMPDIR: in the build folder, beside the prefix, so that a
    // run leaves nothing in the system's temporary folder.
    static std::vector<std::string> wine_env() {
        return {"WINEPREFIX=" + prefix, "TMPDIR=" + scratch, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
                "DISPLAY=" + display_};
    }

    // `qivsim winio BENCH -- wine64 trelm_drive.exe DRIVE_ARGS...`
    static Result drive(const std::string& bench, const std::vector<std::string>& drive_args, int refuse = 0) {
        std::vector<std::string> argv = {bin + "/qivsim", "winio", benches + bench};
        if (refuse) argv.insert(argv.end(), {"--refuse", std::to_string(refuse)});
        argv.insert(argv.end(), {"--", QIV_WINE64, bin + "/trelm_drive.exe", "--timeout", "240"});
        argv.insert(argv.end(), drive_args.begin(), drive_args.end());
        auto t0 = std::chrono::steady_clock::now();
        Result r = run(argv, wine_env(), 300);
        std::printf("[ wine run: %.1f s ]\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        return r;
    }

    // `trelm --dialog`: what the dialog shows, without the Linux command's summary.
    static Result linux_trelm(const std::string& bench, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {bin + "/trelm", "--dialog"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, {"QIV_BENCH=" + benches + bench}, 120);
    }

    static std::string problem_;
    static std::string display_;
    static pid_t xvfb_;
    static bool server_started_;

private:
    static std::string start_display() {
        int fds[2];
        if (pipe(fds) != 0) return "cannot make a pipe for Xvfb";
        xvfb_ = fork();
        if (xvfb_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(fds[1], 3);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execl(QIV_XVFB, "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        std::string number;
        char c;
        while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return "Xvfb did not start a display within 30 s";
        display_ = ":" + number;
        return {};
    }

    static std::string set_up() {
        if (!found(QIV_WINE64) || !found(QIV_WINESERVER))
            return "wine64 is not installed (scripts/setup.sh installs it with the other packages)";
        if (!found(QIV_XVFB)) return "Xvfb is not installed (scripts/setup.sh installs it with the other packages)";
        if (std::string e = start_display(); !e.empty()) return e;
        fs::create_directories(scratch);
        std::string ready = prefix + ".ready";
        if (!fs::exists(ready)) {
            fs::remove_all(prefix);
            Result boot = run({QIV_WINE64, "wineboot", "--init"}, wine_env(), 300);
            if (boot.timed_out || boot.status != 0)
                return "wine could not make its prefix " + prefix + (boot.timed_out ? " within 300 s" : "") +
                       ": " + boot.err;
            // Wine draws the windows' frames itself: the display has no window manager.
            Result reg = run({QIV_WINE64, "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/t",
                              "REG_SZ", "/d", "N", "/f"},
                             wine_env(), 120);
            if (reg.timed_out || reg.status != 0) return "wine could not set up its prefix: " + reg.err;
            Result wait = run({QIV_WINESERVER, "-w"}, wine_env(), 120);
            if (wait.timed_out) return "the wine server did not end after making the prefix";
            std::ofstream(ready) << "made\n";
        }
        // One server for every case, ending a minute after its last program. A server of this
        // prefix left by an earlier run that was cut short goes first.
        run({QIV_WINESERVER, "-k"}, wine_env(), 60);
        Result server = run({QIV_WINESERVER, "-p60"}, wine_env(), 60, false);
        if (server.timed_out || server.status != 0) return "the wine server did not start: " + server.err;
        server_started_ = true;
        // The session's services and desktop start now, with their output going nowhere, rather
        // than from the first case, whose pipes they would hold.
        Result boot = run({QIV_WINE64, "wineboot"}, wine_env(), 120, false);
        if (boot.timed_out || boot.status != 0) return "wine could not start its session";
        return {};
    }
};

std::string TrelmUnderWine::problem_;
std::string TrelmUnderWine::display_;
pid_t TrelmUnderWine::xvfb_ = -1;
bool TrelmUnderWine::server_started_ = false;

// A 24-bit bottom-up BMP as RGB rows, top first.
bool read_bmp(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgb) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
    auto le32 = [&](size_t at) { return int32_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24); };
    if (f.size() < 54 || f[0] != 'B' || f[1] != 'M' || (f[28] | f[29] << 8) != 24) return false;
    w = le32(18);
    h = le32(22);
    size_t off = size_t(le32(10)), stride = (size_t(w) * 3 + 3) & ~size_t(3);
    if (w <= 0 || h <= 0 || off + stride * size_t(h) > f.size()) return false;
    rgb.resize(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &f[off + stride * size_t(h - 1 - y) + size_t(x) * 3];
            uint8_t* q = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
            q[0] = p[2], q[1] = p[1], q[2] = p[0];
        }
    return true;
}

bool write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(w);
    img.height = png_uint_32(h);
    img.format = PNG_FORMAT_RGB;
    bool ok = png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), w * 3, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

// One control of the dialog template, as the resource compiler gives it back from the program.
struct Control {
    std::string text;  // quoted text, or an icon's resource number
    int id, x, y, w, h;
    unsigned long style;
};

// The dialog template 102 of a built program, read back from its resources: the lines of its head
// and its controls. False when the program has no such dialog.
bool dialog_template(const std::string& rc, std::vector<std::string>& head, std::vector<Control>& controls) {
    std::istringstream in(rc);
    std::string line;
    bool inside = false, body = false;
    while (std::getline(in, line)) {
        if (!inside) {
            inside = line.rfind("102 DIALOG ", 0) == 0;
            if (inside) head.push_back(line);
            continue;
        }
        if (line == "BEGIN") {
            body = true;
            continue;
        }
        if (line == "END") return true;
        if (!body) {
            head.push_back(line);
            continue;
        }
        // KEYWORD "text", id, x, y, w, h, style  |  LISTBOX id, x, y, w, h, style
        // CONTROL text, id, "class", style, x, y, w, h
        std::istringstream l(line);
        std::string keyword, rest;
        l >> keyword;
        std::getline(l, rest);
        std::vector<std::string> f;
        std::string field;
        std::istringstream fs(rest);
        while (std::getline(fs, field, ',')) {
            size_t a = field.find_first_not_of(' '), b = field.find_last_not_of(' ');
            f.push_back(a == std::string::npos ? "" : field.substr(a, b - a + 1));
        }
        auto num = [](const std::string& t) { return std::stoul(t, nullptr, 0); };
        Control c;
        if (keyword == "CONTROL" && f.size() == 8) {
            c = {f[0], int(num(f[1])), int(num(f[4])), int(num(f[5])), int(num(f[6])), int(num(f[7])), num(f[3])};
        } else if (keyword == "LISTBOX" && f.size() == 6) {
            c = {"", int(num(f[0])), int(num(f[1])), int(num(f[2])), int(num(f[3])), int(num(f[4])), num(f[5])};
        } else if (f.size() == 7) {
            c = {f[0], int(num(f[1])), int(num(f[2])), int(num(f[3])), int(num(f[4])), int(num(f[5])), num(f[6])};
        } else {
            return false;
        }
        controls.push_back(c);
    }
    return false;
}

// Both builds carry the dialog laid out control by control in dialog units, the hidden default
// buttons, the two icons and the system menu's text.
TEST(TrelmResources, TheDialogTemplateAndResourcesOfBothBuilds) {
    // The visible bit and the kind of control in the low bits of its style.
    const unsigned long visible = 0x10000000, defpush = 0x1;
    const std::vector<Control> expected = {
        {"\"Cable Diag\"", 1, 295, 112, 50, 16, visible | defpush},
        {"", 1000, 22, 121, 257, 94, visible | 0x1},  // it tells its parent about clicks
        {"\"Exit\"", 2, 16, 226, 272, 16, visible},
        {"\"PHY\"", 65535, 95, 22, 27, 12, visible},
        {"\"Qiv NIC Family\"", 65535, 18, 8, 315, 88, visible | 0x7},  // group boxes
        {"\"Memory Base Address\"", 65535, 93, 38, 74, 11, visible},
        {"\"IO Base Address\"", 65535, 93, 53, 83, 14, visible},
        {"\"IRQ\"", 65535, 94, 68, 14, 8, visible},
        {"\"Testing Results\"", 65535, 17, 109, 269, 113, visible | 0x7},
        {"129", 65535, 23, 19, 21, 20, visible | 0x3},  // an icon control showing icon 129
        {"\"NIC-number\"", 1009, 25, 48, 51, 26, visible},
        {"\"PhyID\"", 1012, 179, 22, 114, 12, visible},
        {"\"MemBaseAddr\"", 1013, 177, 35, 108, 13, visible},
        {"\"IOBaseAddr\"", 1015, 177, 53, 84, 12, visible},
        {"\"IRQ\"", 1014, 177, 67, 92, 14, visible},
        {"\"Link Speed\"", 3, 295, 132, 50, 16, defpush},
        {"\"Check Swap\"", 4, 296, 154, 50, 16, defpush},
        {"\"Check Polarity\"", 6, 296, 176, 50, 16, defpush},
        {"\"Check Skew\"", 7, 296, 200, 50, 16, defpush},
    };
    struct Build {
        const char* windres;
        std::string program;
    } builds[] = {{QIV_WINDRES64, bin + "/trelm.exe"}, {QIV_WINDRES32, bin + "/win32/trelm.exe"}};
    for (const Build& b : builds) {
        SCOPED_TRACE(b.program);
        Result rc = run({b.windres, "-i", b.program, "-O", "rc"}, {}, 60);
        ASSERT_EQ(rc.status, 0) << rc.err;
        std::vector<std::string> head;
        std::vector<Control> controls;
        ASSERT_TRUE(dialog_template(rc.out, head, controls)) << rc.out;
        ASSERT_EQ(head.size(), 4u);
        // Popup, caption, system menu, minimise box, modal frame, and the font below.
        unsigned long style = std::stoul(head[1].substr(6), nullptr, 0);
        EXPECT_EQ(style & 0x80CA0080, 0x80CA0080u) << head[1];
        EXPECT_EQ(head[2], "CAPTION \"Qiv Cable Diagnostic Utility\"");
        EXPECT_EQ(head[3], "FONT 8, \"MS Shell Dlg\"");
        ASSERT_EQ(controls.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const Control &e = expected[i], &c = controls[i];
            EXPECT_EQ(c.text, e.text) << i;
            EXPECT_EQ(c.id, e.id) << e.text;
            EXPECT_EQ(std::vector<int>({c.x, c.y, c.w, c.h}), std::vector<int>({e.x, e.y, e.w, e.h})) << e.text;
            EXPECT_EQ(c.style & (visible | 0xF), e.style) << e.text;
        }
        EXPECT_NE(rc.out.find("128 14 /* RT_GROUP_ICON */"), std::string::npos);
        EXPECT_NE(rc.out.find("129 14 /* RT_GROUP_ICON */"), std::string::npos);
        EXPECT_NE(rc.out.find("  101, \"&About Trelm...\""), std::string::npos);
    }
}

// A client of `qivsim winio` speaking its protocol from here, without wine.
struct WinIoClient {
    int fd = -1;
    ~WinIoClient() {
        if (fd >= 0) close(fd);
    }
    // Connects and says hello with `secret`; the answer byte, or 0 when the connection failed.
    char hello(uint16_t port, const std::string& secret) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
        std::string h = std::string("QIVW") + char(1) + secret;
        char answer = 0;
        if (write(fd, h.data(), h.size()) != ssize_t(h.size()) || read(fd, &answer, 1) != 1) return 0;
        return answer;
    }
    std::string folder() {
        uint8_t n[2];
        if (read(fd, n, 2) != 2) return {};
        std::string f(size_t(n[0] | n[1] << 8), '\0');
        return read(fd, f.data(), f.size()) == ssize_t(f.size()) ? f : std::string();
    }
};

std::string request(char op, uint8_t size, uint16_t port, uint32_t value) {
    char r[8] = {op, char(size), char(port), char(port >> 8), char(value), char(value >> 8), char(value >> 16),
                 char(value >> 24)};
    return std::string(r, 8);
}

// Starts `qivsim winio` on the 30 m cable bench with `extra` arguments after it; the first line the
// server (or the command it serves) prints comes back in `line`.
pid_t start_winio(const std::vector<std::string>& extra, std::string& line) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> args = {"qivsim", "winio", benches + "cable-30m-b-open.toml"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string qivsim = bin + "/qivsim";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        execv(qivsim.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 30000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    return pid;
}

// The bench server lets only a program that knows its secret reach the PC, one at a time, over the
// connection or the session's pipes, and removes the pipes when the session ends.
TEST(WinIoServer, SecretOneHolderAndBothWaysIn) {
    std::string line;
    pid_t pid = start_winio({}, line);
    ASSERT_GT(pid, 0);
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } stop{pid};
    // QIV_WINIO=127.0.0.1:PORT/SECRET
    size_t colon = line.find(':'), slash = line.find('/');
    ASSERT_EQ(line.rfind("QIV_WINIO=127.0.0.1:", 0), 0u) << line;
    ASSERT_NE(slash, std::string::npos);
    uint16_t port = uint16_t(std::stoi(line.substr(colon + 1, slash - colon - 1)));
    std::string secret = line.substr(slash + 1);
    ASSERT_EQ(secret.size(), 32u);

    std::string wrong = secret;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(WinIoClient().hello(port, wrong), 'N');

    WinIoClient holder;
    ASSERT_EQ(holder.hello(port, secret), 'Y');
    std::string folder = holder.folder();
    ASSERT_TRUE(fs::exists(folder + "/requests")) << folder;
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(WinIoClient().hello(port, secret), 'N');  // another program holds the PC

    // Over the connection: the identifier of the QivB at device 4, read through the
    // configuration ports.
    std::string q = request('w', 4, 0xCF8, 0x80000000u | 4 << 11) + request('r', 4, 0xCFC, 0);
    ASSERT_EQ(write(holder.fd, q.data(), q.size()), ssize_t(q.size()));
    uint8_t v[4] = {};
    ASSERT_EQ(read(holder.fd, v, 4), 4);
    EXPECT_EQ(uint32_t(v[0] | v[1] << 8 | v[2] << 16 | uint32_t(v[3]) << 24), 0x01911039u);
    // Through the pipes: the same read, then the release.
    int requests = open((folder + "/requests").c_str(), O_WRONLY | O_CLOEXEC);
    int replies = open((folder + "/replies").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(requests, 0);
    ASSERT_GE(replies, 0);
    q = request('r', 4, 0xCFC, 0);
    ASSERT_EQ(write(requests, q.data(), q.size()), ssize_t(q.size()));
    ASSERT_EQ(read(replies, v, 4), 4);
    EXPECT_EQ(uint32_t(v[0] | v[1] << 8 | v[2] << 16 | uint32_t(v[3]) << 24), 0x01911039u);
    q = request('q', 0, 0, 0);
    ASSERT_EQ(write(requests, q.data(), q.size()), ssize_t(q.size()));
    close(requests);
    close(replies);
    char end = 0;
    EXPECT_EQ(read(holder.fd, &end, 1), 0);  // the server closed the session
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(WinIoClient().hello(port, secret), 'Y');  // and the PC is free again
}

// Stopped by a signal while it serves a command, the server ends the command with that signal,
// removes the session's pipes and ends with 128 + the signal.
TEST(WinIoServer, ASignalEndsTheCommandAndRemovesTheSessionsPipes) {
    std::string line;
    pid_t pid = start_winio({"--", "/bin/sh", "-c", "echo \"$QIV_WINIO\"; exec sleep 60"}, line);
    ASSERT_GT(pid, 0);
    size_t colon = line.find(':'), slash = line.find('/');
    ASSERT_EQ(line.rfind("127.0.0.1:", 0), 0u) << line;
    ASSERT_NE(slash, std::string::npos);
    uint16_t port = uint16_t(std::stoi(line.substr(colon + 1, slash - colon - 1)));
    WinIoClient holder;
    ASSERT_EQ(holder.hello(port, line.substr(slash + 1)), 'Y');
    std::string folder = holder.folder();
    ASSERT_TRUE(fs::exists(folder + "/requests")) << folder;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int ws = 0;
    for (int i = 0; i < 3000 && waitpid(pid, &ws, WNOHANG) == 0; ++i) usleep(10000);
    if (!WIFEXITED(ws) && !WIFSIGNALED(ws)) {
        kill(pid, SIGKILL);
        waitpid(pid, &ws, 0);
        FAIL() << "the server did not end within 30 s of SIGTERM";
    }
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(TrelmUnderWine, CableBenchShowsWhatLinuxShowsAndThePictureIsKept) {
    std::string bmp = work + "/trelm-dialog.bmp";
    fs::remove(bmp);
    Result linux = linux_trelm("cable-30m-b-open.toml", {"cable", "link-speed", "skew"});
    ASSERT_EQ(linux.status, 1) << linux.err;  // a fault found
    // Enter runs the default button, "Cable Diag"; the two others are the hidden buttons.
    Result win = drive("cable-30m-b-open.toml",
                       {"--picture", bmp, bin + "/trelm.exe", "enter", "picture", "link-speed", "skew"});
    ASSERT_FALSE(win.timed_out) << win.err;
    EXPECT_EQ(win.status, 0) << win.err;
    EXPECT_EQ(win.out, linux.out);
    EXPECT_NE(win.out.find(" B = CD_OPEN  \n"), std::string::npos) << win.out;
    // Exit closed the dialog, and its destruction released port access.
    EXPECT_EQ(count(win.err, "granted port access"), 1u) << win.err;
    EXPECT_EQ(count(win.err, "port access released (ShutdownWinIo)"), 1u) << win.err;

    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(read_bmp(bmp, w, h, rgb)) << "no picture of the dialog in " << bmp;
    EXPECT_TRUE(write_png(work + "/trelm-dialog.png", w, h, rgb));
    // The dialog at its size in dialog units, with its frame; the labels in their blue.
    EXPECT_GT(w, 450);
    EXPECT_GT(h, 350);
    size_t blue = 0, white = 0;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        blue += rgb[i] < 60 && rgb[i + 1] < 60 && rgb[i + 2] > 200;
        white += rgb[i] == 255 && rgb[i + 1] == 255 && rgb[i + 2] == 255;
    }
    EXPECT_GT(blue, 300u) << "the labels are not drawn in blue";
    EXPECT_GT(white, size_t(w) * size_t(h) / 20) << "no list box in the picture";
}

TEST_F(TrelmUnderWine, AnotherCableClosedByItsCloseBox) {
    Result linux = linux_trelm("cable-short-and-crossed.toml", {"cable"});
    ASSERT_EQ(linux.status, 1) << linux.err;
    Result win = drive("cable-short-and-crossed.toml", {"--close", "closebox", bin + "/trelm.exe", "cable"});
    ASSERT_FALSE(win.timed_out) << win.err;
    EXPECT_EQ(win.status, 0) << win.err;
    EXPECT_EQ(win.out, linux.out);
    EXPECT_NE(win.out.find(" A = CD_SHORT  \n"), std::string::npos) << win.out;
    EXPECT_EQ(count(win.err, "port access released (ShutdownWinIo)"), 1u) << win.err;
}

// The dialog goes away after its message boxes: the same messages as on Linux, and port access is
// released as the window is destroyed. With four refusals the fifth InitializeWinIo gets through.
TEST_F(TrelmUnderWine, NoAdapterAndUnsupportedPhyEndTheProgram) {
    struct Case {
        const char* bench;
        int refuse;
        const char* message;
    } cases[] = {
        {"onyk-none.toml", 0, "[message] No Qiv NIC avaliable!\n"},
        {"phy-001c-c912.toml", 4, "[message] Can't find Broadcom PHY!\n[message] No Qiv NIC avaliable!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bench);
        Result linux = linux_trelm(c.bench, {});
        EXPECT_EQ(linux.status, 3);  // no adapter to test
        EXPECT_EQ(linux.out, std::string("Qiv Cable Diagnostic Utility\n") + c.message);
        Result win = drive(c.bench, {bin + "/trelm.exe", "cable"}, c.refuse);
        ASSERT_FALSE(win.timed_out) << win.err;
        EXPECT_EQ(win.status, 1) << win.err;
        EXPECT_EQ(win.out, linux.out);
        EXPECT_EQ(count(win.err, "refused InitializeWinIo as asked"), size_t(c.refuse)) << win.err;
        EXPECT_EQ(count(win.err, "granted port access"), 1u) << win.err;
        EXPECT_EQ(count(win.err, "port access released (ShutdownWinIo)"), 1u) << win.err;
    }
}

// Without port access the dialog stays open with its placeholder labels, and its buttons find no
// adapter to test: refused five times by the server, or with no port I/O library beside the program.
TEST_F(TrelmUnderWine, WithoutPortAccessTheDialogStaysWithItsPlaceholders) {
    std::string alone = work + "/without-winio";
    fs::create_directories(alone);
    fs::copy_file(bin + "/trelm.exe", alone + "/trelm.exe", fs::copy_options::overwrite_existing);
    fs::remove(alone + "/WinIo64.dll");
    const std::string expected =
        "Qiv Cable Diagnostic Utility\n"
        "[message] Initialize WINIO failed!\n"
        "NIC-number  NIC-number\n"
        "PhyID       PhyID\n"
        "MemBaseAddr MemBaseAddr\n"
        "IOBaseAddr  IOBaseAddr\n"
        "IRQ         IRQ\n"
        "\n[Cable Diag]\n";
    struct Case {
        std::string program;
        int refuse;
    } cases[] = {{bin + "/trelm.exe", 5}, {alone + "/trelm.exe", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        Result win = drive("cable-30m-b-open.toml", {"--close", "escape", c.program, "cable"}, c.refuse);
        ASSERT_FALSE(win.timed_out) << win.err;
        EXPECT_EQ(win.status, 0) << win.err;  // Escape closed it
        EXPECT_EQ(win.out, expected);
        EXPECT_EQ(count(win.err, "refused InitializeWinIo as asked"), size_t(c.refuse)) << win.err;
        EXPECT_EQ(count(win.err, "granted port access"), 0u) << win.err;
    }
}

}  // namespace
