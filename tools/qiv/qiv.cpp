// qiv: runs the suite's programs by name (`qiv diag`, `qiv trelm --plot echo.svg`), lists them, and
// says the suite's version.
//
// An installed suite keeps its programs in its own folder, lib/qiv beside the bin folder that holds
// qiv, and their data (the benches, modern.fon) in share/qiv, which the programs find through
// QIV_DATA. In a build tree the programs are beside qiv and there is no data folder.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qiv_programs.h"
#include "qiv_version.h"

namespace {

namespace fs = std::filesystem;

struct Layout {
    fs::path programs;
    fs::path data;  // empty in a build tree
};

Layout find_layout() {
    Layout l;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return l;
    fs::path bin = self.parent_path();
    fs::path prefix = bin.parent_path();
    if (fs::is_directory(prefix / "lib" / "qiv", ec)) {
        l.programs = prefix / "lib" / "qiv";
        if (fs::is_directory(prefix / "share" / "qiv", ec)) l.data = prefix / "share" / "qiv";
    } else {
        l.programs = bin;
    }
    return l;
}

const QivProgram* find_program(const char* name) {
    for (const QivProgram& p : qiv_programs)
        if (!std::strcmp(p.name, name)) return &p;
    return nullptr;
}

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: qiv PROGRAM [ARGS...]   run a program of the suite\n"
                 "       qiv help [PROGRAM]      this list, or the program's manual page\n"
                 "       qiv --version           the suite's version\n"
                 "\nprograms:\n");
    int width = 0;
    for (const QivProgram& p : qiv_programs) width = std::max(width, int(std::strlen(p.name)));
    for (const QivProgram& p : qiv_programs) std::fprintf(to, "  %-*s %s\n", width, p.name, p.summary);
    std::fprintf(to,
                 "\nEach program runs on a simulated PC described by a bench: QIV_BENCH names a bench file or\n"
                 "one of the suite's benches (qiv(1) lists the environment; qiv-bench(5) the file format).\n");
}

// Replaces this process with `path`, as `name`, with the arguments after the program's name.
int run(const fs::path& path, const char* name, int argc, char** argv) {
    std::vector<char*> args;
    args.push_back(const_cast<char*>(name));
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(path.c_str(), args.data());
    int e = errno;
    std::fprintf(stderr, "qiv: cannot run %s: %s\n", path.c_str(), std::strerror(e));
    return e == ENOENT ? 127 : 126;  // as a shell says it
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") ||
        (!std::strcmp(argv[1], "help") && argc == 2)) {
        usage(stdout);
        return 0;
    }
    if (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "version")) {
        std::printf("qiv %s\n", QIV_VERSION);
        return 0;
    }
    if (!std::strcmp(argv[1], "help")) {
        const QivProgram* p = find_program(argv[2]);
        if (!p) {
            std::fprintf(stderr, "qiv: \"%s\" is not a program of the suite\n", argv[2]);
            usage(stderr);
            return 2;
        }
        std::string page = std::string("qiv-") + p->name;
        execlp("man", "man", page.c_str(), static_cast<char*>(nullptr));
        std::fprintf(stderr, "qiv: cannot run man: %s\n", std::strerror(errno));
        return 127;
    }
    // Only the suite's own programs: a name is never a path.
    const QivProgram* p = find_program(argv[1]);
    if (!p) {
        std::fprintf(stderr, "qiv: \"%s\" is not a program of the suite\n", argv[1]);
        usage(stderr);
        return 2;
    }
    Layout l = find_layout();
    if (l.programs.empty()) {
        std::fprintf(stderr, "qiv: cannot find the folder of the suite's programs\n");
        return 127;
    }
    // The programs' data, unless the caller chose another folder.
    if (!l.data.empty()) setenv("QIV_DATA", l.data.c_str(), 0);
    return run(l.programs / p->name, p->name, argc - 2, argv + 2);
}
