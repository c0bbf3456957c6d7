#!/usr/bin/env python3
"""The mutation check: changes one constant at a time, rebuilds, runs the tests that can see it, and
reports every change that no test noticed. Run it through scripts/mutate.sh (its usage is there).

What it changes:
- every number of the chip description (chip/*.h): each #define, each entry of its tables, each
  number of its structures and inline functions, and one digit of each row of register classes;
- the further sites that scripts/mutate-sites.txt lists: a text that occurs once in its file (each
  number in it is changed in turn, or the text is replaced as the list says), or a block from one
  text to the next (each number in it in turn).

A number is changed to the smallest other value that could matter: a hexadecimal one loses its
lowest set bit (0 becomes 1), a decimal one grows by one.

The tree it is run from is never written to. Each worker has its own copy of the tree's files
(build-mutate/work-N/src, kept in step with the tree and its files' times, so builds stay
incremental) and a build folder of its own (build-mutate/work-N/build); a changed file is put back
after its run, also when the script is interrupted.
"""
import argparse
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SITES_FILE = os.path.join(ROOT, "scripts", "mutate-sites.txt")
OUT = os.path.join(ROOT, "build-mutate")

LITERAL = re.compile(r"(?<![\w.'])(0[xX][0-9A-Fa-f]+|\d+)([uUlL]*)(?![\w.'])")
SOURCE_DIRS = ["chip", "standards", "engine", "diag", "pelto", "morvo", "onyk", "textkit", "ndis", "trelm",
               "probe98", "sim", "front", "gfx", "machine", "platform", "instruments", "tools"]
SOURCE_EXT = (".c", ".cpp", ".h", ".S", ".inc")


# ---------------------------------------------------------------- the list of sites


class Config:
    def __init__(self):
        self.sees = []        # (path prefix, [programs]) in order: the first match counts
        self.filters = {}     # program -> its gtest filters, one run each
        self.sites = []       # (kind, file, anchor, end or replacement)
        self.equivalent = {}  # mutant name -> why it cannot be seen
        self.order = []       # programs in the order their tests run for a change


def read_config(path):
    c = Config()
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            try:
                words = shlex.split(line)
            except ValueError as e:
                sys.exit(f"{path}:{number}: {e}")
            kind, args = words[0], [w.replace("\\n", "\n") for w in words[1:]]
            if kind == "sees" and len(args) >= 2:
                c.sees.append((args[0], args[1:]))
            elif kind == "filter" and len(args) >= 2:
                c.filters[args[0]] = args[1:]
            elif kind == "site" and len(args) == 2:
                c.sites.append(("site", args[0], args[1], None))
            elif kind == "site" and len(args) == 4 and args[2] == "=>":
                c.sites.append(("replace", args[0], args[1], args[3]))
            elif kind == "block" and len(args) == 3:
                c.sites.append(("block", args[0], args[1], args[2]))
            elif kind == "order" and args:
                c.order = args
            elif kind == "equivalent" and len(args) == 2:
                c.equivalent[args[0]] = args[1]
            else:
                sys.exit(f"{path}:{number}: not a line of the list: {line}")
    return c


# ---------------------------------------------------------------- finding numbers


def blank(text, keep_strings=False):
    """The text with comments (and the contents of strings, unless kept) replaced by blanks of the
    same length, so that positions stay as they are."""
    out, i, n = list(text), 0, len(text)

    def clear(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            clear(i, j)
            i = j
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            clear(i, j)
            i = j
        elif text[i] in "\"'":
            q, j = text[i], i + 1
            while j < n and text[j] != q and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if not keep_strings:
                clear(i + 1, j)
            i = j + 1
        else:
            i += 1
    return "".join(out)


def literals(region):
    """(start, end, text) of each number in a piece of code, comments and strings left out, and the
    index of `sizeof x[0]` too (any element has the size of the first)."""
    clean = blank(region)
    out = []
    for m in LITERAL.finditer(clean):
        s, e = m.start(1), m.end(1)
        if clean[s - 1:s] == "[" and clean[e:e + 1] == "]" and re.search(r"sizeof\s*\(?\s*\w+\s*$", clean[:s - 1]):
            continue
        out.append((s, e, m.group(1)))
    return out


def strings(region):
    """(start, end, text) of each string literal's contents."""
    clean = blank(region, keep_strings=True)
    return [(m.start(1), m.end(1), m.group(1)) for m in re.finditer(r'"([^"\\]*)"', clean)]


def mutate_number(text):
    if text[:2] in ("0x", "0X"):
        v = int(text, 16)
        w = v ^ (v & -v) if v else 1
        return text[:2] + format(w, "0%d%s" % (len(text) - 2, "X" if any(ch.isupper() for ch in text[2:]) else "x"))
    return str(int(text) + 1)


def mutate_row(text):
    """One digit of a row of register classes: the first tested bit takes another class."""
    for i, ch in enumerate(text):
        if ch in "123568":
            return text[:i] + ("1" if ch == "2" else "2") + text[i + 1:]
    return None


# ---------------------------------------------------------------- mutants


class Mutant:
    def __init__(self, file, anchor, end, index, original, mutated, rows=False, replacement=None):
        self.file, self.anchor, self.end, self.index = file, anchor, end, index
        self.original, self.mutated, self.rows, self.replacement = original, mutated, rows, replacement
        self.programs = []
        self.result = ""
        self.seconds = 0.0

    @property
    def name(self):
        where = self.anchor if self.replacement is None else self.anchor + " => " + self.replacement
        return f"{self.file}: {where.strip()} [{self.index}]".replace("\n", "\\n")

    def apply(self, text):
        """The file's text with this change made; raises ValueError when its site is not found."""
        at = text.find(self.anchor)
        if at < 0 or text.find(self.anchor, at + 1) >= 0:
            raise ValueError(f"{self.file}: the text {self.anchor!r} does not occur exactly once")
        if self.replacement is not None:
            return text[:at] + self.replacement + text[at + len(self.anchor):]
        stop = region_end(text, at, self.end)
        region = text[at:stop]
        found = strings(region) if self.rows else literals(region)
        if self.index >= len(found) or found[self.index][2] != self.original:
            raise ValueError(f"{self.name}: the number there is no longer {self.original}")
        s, e, _ = found[self.index]
        return text[:at + s] + self.mutated + text[at + e:]


def region_end(text, at, end):
    """Where the region from `at` ends: at `end` after it (a block), or at the end of the line, with
    a macro's continuation lines."""
    if end:
        j = text.find(end, at)
        if j < 0:
            raise ValueError(f"no {end!r} after {text[at:at + 40]!r}")
        return j + len(end)
    j = at
    while True:
        k = text.find("\n", j)
        if k < 0:
            return len(text)
        if text[k - 1:k] != "\\":
            return k
        j = k + 1


class Region:
    """A piece of a chip header with numbers in it: a #define (with its continuation lines), a block
    from a line ending in '{' to its closing line at the start of a line, or an enum on one line."""

    def __init__(self, anchor, end, rows, names):
        self.anchor, self.end, self.rows, self.names = anchor, end, rows, names


def chip_regions(text):
    lines = text.split("\n")
    out = []
    i = 0
    while i < len(lines):
        line, s = lines[i], lines[i].strip()
        m = re.match(r"\s*#define\s+(\w+)[ (]", line)
        if m:
            j = i
            while lines[j].endswith("\\"):
                j += 1
            name = m.group(1)
            if not (name.startswith("CHIP_") or name in ("QIV_STATIC_ASSERT", "QIV_OFFSET_OF")):
                out.append(Region(m.group(0), None, False, [name]))
            i = j + 1
            continue
        if s.endswith("{") and not s.startswith("#"):
            j = i + 1
            while not lines[j].startswith("}"):
                j += 1
            name = re.search(r"(?:struct|enum)\s+(\w+)\s*\{$", s) or re.search(r"(\w+)\s*[\[(]", s)
            out.append(Region(line, "\n" + lines[j], "char* const" in line, [name.group(1)] if name else []))
            i = j + 1
            continue
        if s.startswith("enum") and "=" in s:
            out.append(Region(line, None, False, re.findall(r"\b(QIV_\w+)\s*=", s)))
        i += 1
    return out


def chip_mutants(path):
    """Every number of a chip header, and one digit of each of its rows of register classes."""
    rel = os.path.relpath(path, ROOT)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    out = []
    for r in chip_regions(text):
        at = text.find(r.anchor)
        region = text[at:region_end(text, at, r.end)]
        if r.rows:
            for k, (_, _, row) in enumerate(strings(region)):
                changed = mutate_row(row)
                if changed:
                    out.append(Mutant(rel, r.anchor, r.end, k, row, changed, rows=True))
        else:
            for k, (_, _, lit) in enumerate(literals(region)):
                out.append(Mutant(rel, r.anchor, r.end, k, lit, mutate_number(lit)))
    return out


def listed_mutants(config):
    out = []
    for kind, file, anchor, extra in config.sites:
        path = os.path.join(ROOT, file)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        at = text.find(anchor)
        if at < 0 or text.find(anchor, at + 1) >= 0:
            sys.exit(f"{SITES_FILE}: {file}: the text {anchor!r} does not occur exactly once")
        if kind == "replace":
            out.append(Mutant(file, anchor, None, 0, anchor, extra, replacement=extra))
            continue
        end = extra if kind == "block" else None
        region = text[at:region_end(text, at, end)]
        found = literals(region)
        if not found:
            sys.exit(f"{SITES_FILE}: {file}: no number in {anchor!r}")
        for k, (_, _, lit) in enumerate(found):
            out.append(Mutant(file, anchor, end, k, lit, mutate_number(lit)))
    return out


# ---------------------------------------------------------------- who can see a change


def source_files():
    files = []
    for d in SOURCE_DIRS:
        for base, _, names in os.walk(os.path.join(ROOT, d)):
            files += [os.path.join(base, n) for n in names if n.endswith(SOURCE_EXT)]
    return files


class Users:
    """Which files name what a chip region defines, followed through the other regions of the chip
    headers that use it and through engine/regs/regs.h (whose C++ aliases its includers use)."""

    def __init__(self):
        self.texts = {}
        for p in source_files():
            with open(p, encoding="utf-8", errors="replace") as f:
                self.texts[os.path.relpath(p, ROOT)] = f.read()
        self.regions = []  # (file, names, text)
        for f, t in self.texts.items():
            if f.startswith("chip/"):
                for r in chip_regions(t):
                    at = t.find(r.anchor)
                    self.regions.append((f, r.names, t[at:region_end(t, at, r.end)]))
        self.regs_includers = [f for f, t in self.texts.items() if '#include "engine/regs/regs.h"' in t]

    def files_naming(self, names):
        seen, todo, out = set(), list(names), set()
        while todo:
            name = todo.pop()
            if name in seen:
                continue
            seen.add(name)
            word = re.compile(r"\b%s\b" % re.escape(name))
            for f, names_there, region in self.regions:
                if name not in names_there and word.search(region):
                    out.add(f)
                    todo += names_there
            for f, t in self.texts.items():
                if f.startswith("chip/") or not word.search(t):
                    continue
                out.add(f)
                if f == "engine/regs/regs.h":
                    out.update(self.regs_includers)
        return out


def region_names(m, text):
    """What the region of a chip mutant defines, by name; for an entry of the register list, that
    register's name."""
    for r in chip_regions(text):
        if r.anchor != m.anchor:
            continue
        if r.names == ["QIV_REGISTERS"]:
            at = text.find(m.anchor)
            entries = re.findall(r"X\((\w+),\s*0x[0-9A-Fa-f]+\)", text[at:region_end(text, at, None)])
            if m.index < len(entries):
                return ["QIV_" + entries[m.index]]
        return r.names
    return []


def programs_for(m, config, users):
    files = {m.file}
    if m.file.startswith("chip/"):
        with open(os.path.join(ROOT, m.file), encoding="utf-8") as f:
            text = f.read()
        files |= users.files_naming(region_names(m, text))
    progs = []
    for f in sorted(files):
        for prefix, ps in config.sees:
            if f.startswith(prefix):
                for p in ps:
                    if p not in progs:
                        progs.append(p)
                break
    rank = {p: i for i, p in enumerate(config.order)}
    return sorted(progs, key=lambda p: rank.get(p, len(rank)))


# ---------------------------------------------------------------- workers


class Stop(Exception):
    pass


stopping = threading.Event()
children = set()
children_lock = threading.Lock()


def stop_children():
    stopping.set()
    with children_lock:
        for p in list(children):
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def run(cmd, cwd=None, timeout=None, log=None):
    """Runs a command in a process group of its own; its exit status (124 after a timeout)."""
    if stopping.is_set():
        raise Stop()
    with open(log or os.devnull, "ab") as out:
        p = subprocess.Popen(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        with children_lock:
            children.add(p)
        try:
            return p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            return 124
        finally:
            with children_lock:
                children.discard(p)
            if stopping.is_set():
                raise Stop()


def cache_environment():
    """A changed number of a header makes every file that includes it compile again, but only the
    files that use it compile to something new: the compiler cache, keyed by what the preprocessor
    makes of each file, gives the others back at once. One cache for all the copies, with their
    paths made relative to each compile's folder, so that the copies share it."""
    os.environ.setdefault("CCACHE_DIR", os.path.join(OUT, "ccache"))
    os.environ.setdefault("CCACHE_BASEDIR", OUT)
    os.environ.setdefault("CCACHE_NOHASHDIR", "1")
    os.environ.setdefault("CCACHE_MAXSIZE", "10G")


def tree_files():
    out = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                         capture_output=True, text=True, check=True).stdout.split("\n")
    return [f for f in out if f and os.path.isfile(os.path.join(ROOT, f))]


def sync_tree(dest):
    """Makes dest a copy of the tree's files. Only a file whose contents differ is written, and it
    gets the time of the copy, not the tree's: the copy may hold a build made from a changed file
    (put back since), and its outputs must look older than any file written now."""
    wanted = set(tree_files())
    for f in wanted:
        src, dst = os.path.join(ROOT, f), os.path.join(dest, f)
        with open(src, "rb") as a:
            data = a.read()
        try:
            with open(dst, "rb") as b:
                if b.read() == data:
                    continue
        except FileNotFoundError:
            os.makedirs(os.path.dirname(dst), exist_ok=True)
        with open(dst, "wb") as b:
            b.write(data)
        shutil.copymode(src, dst)
    for base, _, names in os.walk(dest):
        for n in names:
            rel = os.path.relpath(os.path.join(base, n), dest)
            if rel not in wanted:
                os.remove(os.path.join(base, n))


class Worker:
    def __init__(self, n, jobs_per_build):
        self.n = n
        self.dir = os.path.join(OUT, f"work-{n}")
        self.src = os.path.join(self.dir, "src")
        self.build = os.path.join(self.dir, "build")
        self.log = os.path.join(self.dir, "log.txt")
        self.jobs = jobs_per_build
        self.pending = None  # (path, original text) of a change not yet put back

    def prepare(self, programs):
        os.makedirs(self.src, exist_ok=True)
        sync_tree(self.src)
        if not os.path.exists(os.path.join(self.build, "build.ninja")):
            # The build type of ./test without its debug information, which only slows the rebuilds;
            # through the compiler cache when there is one (see `cache_environment`).
            launcher = ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache",
                        "-DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON"]  # the cache cannot take them
            if run(["cmake", "-S", self.src, "-B", self.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG", "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG",
                    "-DQIV_BENCHMARKS=OFF", *(launcher if shutil.which("ccache") else [])], log=self.log):
                raise RuntimeError(f"worker {self.n}: cmake failed: see {self.log}")
        if self.make(programs):
            raise RuntimeError(f"worker {self.n}: the tree does not build: see {self.log}")

    def make(self, programs):
        return run(["cmake", "--build", self.build, "--parallel", str(self.jobs), "--target", *programs],
                   log=self.log)

    def test(self, run_, timeout):
        program, flt = run_
        cmd = [os.path.join(self.build, "bin", program), "--gtest_fail_fast", "--gtest_brief=1"]
        if flt:
            cmd.append("--gtest_filter=" + flt)
        return run(cmd, cwd=self.build, timeout=timeout, log=self.log)

    def restore(self):
        if self.pending:
            path, text = self.pending
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(text)
            self.pending = None

    def check(self, m, config, baseline):
        path = os.path.join(self.src, m.file)
        with open(path, encoding="utf-8", newline="") as f:
            text = f.read()
        changed = m.apply(text)
        start = time.time()
        self.pending = (path, text)
        try:
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(changed)
            # Program by program, so that a change the first one sees costs only its build.
            for p in m.programs:
                if self.make([p]):
                    m.result = "killed: does not build"
                    return
                for r in runs_of([p], config):
                    status = self.test(r, timeout=max(120.0, 10 * baseline.get(run_name(r), 10.0)))
                    if status == 124:
                        m.result = f"killed: {run_name(r)} timed out"
                        return
                    if status:
                        m.result = f"killed: {run_name(r)}"
                        return
            m.result = "SURVIVED"
        finally:
            self.restore()
            m.seconds = time.time() - start


# ---------------------------------------------------------------- the run


def runs_of(programs, config):
    """The test runs of some programs: one per filter of each, the whole program without one."""
    return [(p, f) for p in programs for f in config.filters.get(p, [None])]


def run_name(r):
    return r[0] + (f" ({r[1]})" if r[1] else "")



def all_mutants(config):
    ms = []
    for name in sorted(os.listdir(os.path.join(ROOT, "chip"))):
        if name.endswith(".h"):
            ms += chip_mutants(os.path.join(ROOT, "chip", name))
    ms += listed_mutants(config)
    users = Users()
    for m in ms:
        m.programs = programs_for(m, config, users)
    return ms


def markdown(ms, config):
    rows = ["| file | mutants | killed | equivalent | survived |", "|---|---|---|---|---|"]
    by_file = {}
    for m in ms:
        by_file.setdefault(m.file, []).append(m)
    for f, group in by_file.items():
        killed = sum(m.result.startswith("killed") for m in group)
        equivalent = sum(m.result == "SURVIVED" and m.name in config.equivalent for m in group)
        survived = sum(m.result == "SURVIVED" and m.name not in config.equivalent for m in group)
        rows.append(f"| `{f}` | {len(group)} | {killed} | {equivalent} | {survived} |")
    out = "\n".join(rows) + "\n"
    left = [m for m in ms if m.result == "SURVIVED"]
    if left:
        out += "\n| survivor | change | why no test sees it |\n|---|---|---|\n"
        for m in left:
            why = config.equivalent.get(m.name, "**no test sees it**")
            out += f"| `{m.name}` | {m.original} → {m.mutated} | {why} |\n"
    return out


def main():
    ap = argparse.ArgumentParser(prog="scripts/mutate.sh", description=__doc__.split("\n\n")[0])
    ap.add_argument("-j", "--jobs", type=int, default=6, help="mutants checked at once (default 6)")
    ap.add_argument("--list", action="store_true", help="list the mutants and the programs that see each")
    ap.add_argument("--estimate", action="store_true", help="build, time the baseline and estimate the run")
    ap.add_argument("--only", default="", help="only mutants whose name contains this text")
    ap.add_argument("--again", action="store_true", help="only the mutants that survived the last run")
    args = ap.parse_args()

    config = read_config(SITES_FILE)
    every = all_mutants(config)
    ms = [m for m in every if args.only in m.name]
    last = os.path.join(OUT, "results.tsv")
    if args.again:
        if not os.path.exists(last):
            sys.exit(f"mutate: no earlier run ({last})")
        with open(last, encoding="utf-8") as f:
            survived = {line.split("\t")[0] for line in f if line.split("\t")[3:4] == ["SURVIVED"]}
        ms = [m for m in ms if m.name in survived]
    names = {m.name for m in every}
    for name in config.equivalent:
        if name not in names:
            print(f"mutate: the equivalent mutant {name!r} is no longer a site", file=sys.stderr)
    if args.list:
        for m in ms:
            print(f"{m.name}: {m.original} -> {m.mutated}   seen by {' '.join(m.programs) or 'nothing'}")
        print(f"{len(ms)} mutants", file=sys.stderr)
        return 0
    unseen = [m for m in ms if not m.programs]
    for m in unseen:
        m.result = "SURVIVED"
    ms_run = [m for m in ms if m.programs]
    programs = sorted({p for m in ms_run for p in m.programs})

    os.makedirs(OUT, exist_ok=True)
    cache_environment()
    # The tests too long for ./test run here (each filter's order puts them last).
    os.environ["QIV_LONG_TESTS"] = "1"
    workers = [Worker(n, 1) for n in range(max(1, args.jobs))]

    def on_signal(signum, _frame):
        stop_children()
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    try:
        # Every worker's copy built; the first one runs the unchanged tests, which must pass.
        print(f"mutate: {len(ms)} mutants, {len(unseen)} seen by no test program; building {len(workers)} "
              f"copies of the tree ({' '.join(programs)})", file=sys.stderr)
        errors = []
        threads = [threading.Thread(target=lambda w=w: _catch(errors, w.prepare, programs)) for w in workers]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            print(f"mutate: {errors[0]}", file=sys.stderr)
            return 2
        baseline = {}
        for r in runs_of(programs, config):
            t0 = time.time()
            if workers[0].test(r, timeout=1800):
                print(f"mutate: {run_name(r)} fails without any change: see {workers[0].log}", file=sys.stderr)
                return 2
            baseline[run_name(r)] = time.time() - t0
        with open(os.path.join(OUT, "baseline.json"), "w") as f:
            json.dump(baseline, f, indent=1)
        # A change's rebuild: about that of the whole set of programs its file feeds, measured on
        # the first mutant of each file when the estimate is asked for.
        if args.estimate:
            build = {}
            for m in ms_run:
                if m.file in build:
                    continue
                path = os.path.join(workers[0].src, m.file)
                os.utime(path)
                t0 = time.time()
                workers[0].make(m.programs)
                build[m.file] = time.time() - t0
            total = sum(build[m.file] + sum(baseline[run_name(r)] for r in runs_of(m.programs, config)) for m in ms_run)
            print(f"mutate: estimated {total / 3600 / len(workers):.1f} h with {len(workers)} jobs "
                  f"({total / 3600:.1f} h of work: rebuilds {json.dumps({k: round(v) for k, v in build.items()})} s, "
                  f"tests {json.dumps({k: round(v, 1) for k, v in baseline.items()})} s)", file=sys.stderr)
            return 0

        queue = list(ms_run)
        lock = threading.Lock()
        done = [0]
        start = time.time()

        def work(w):
            while not stopping.is_set():
                with lock:
                    if not queue:
                        return
                    m = queue.pop(0)
                try:
                    w.check(m, config, baseline)
                except Stop:
                    return
                except ValueError as e:
                    m.result = f"error: {e}"
                with lock:
                    done[0] += 1
                    left = len(ms_run) - done[0]
                    eta = (time.time() - start) / done[0] * left
                    mark = "" if m.result.startswith("killed") else "   <--"
                    print(f"[{done[0]}/{len(ms_run)}, {eta / 60:.0f} min left] {m.name}: {m.original} -> "
                          f"{m.mutated}: {m.result} ({m.seconds:.0f} s){mark}", flush=True)

        threads = [threading.Thread(target=work, args=(w,)) for w in workers]
        for t in threads:
            t.start()
        for t in threads:
            while t.is_alive():
                t.join(timeout=0.5)
    except KeyboardInterrupt:
        stop_children()
        for w in workers:
            w.restore()
        print("mutate: interrupted; every changed file is back as it was", file=sys.stderr)
        return 130
    finally:
        for w in workers:
            w.restore()

    # A partial run (--only, --again) updates the results of the last one; the report covers them all.
    results = {}
    if (args.only or args.again) and os.path.exists(last):
        with open(last, encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                results[fields[0]] = fields
    for m in ms:
        results[m.name] = [m.name, m.original, m.mutated, m.result, f"{m.seconds:.0f}", " ".join(m.programs)]
    with open(last, "w", encoding="utf-8") as f:
        for fields in results.values():
            f.write("\t".join(fields) + "\n")
    everything = {m.name: m for m in every}
    for name, fields in results.items():
        if name in everything:
            everything[name].result = fields[3]
    reported = [m for m in everything.values() if m.result]
    report = markdown(reported, config)
    with open(os.path.join(OUT, "report.md"), "w", encoding="utf-8") as f:
        f.write(report)
    print(report)
    errors = [m for m in reported if m.result.startswith("error")]
    survivors = [m for m in reported if m.result == "SURVIVED" and m.name not in config.equivalent]
    print(f"mutate: {len(ms)} mutants checked in {(time.time() - start) / 60:.0f} min; of the {len(reported)} "
          f"reported, {sum(m.result.startswith('killed') for m in reported)} killed, {len(survivors)} survived unexplained, "
          f"{len(errors)} sites not found; the table is in {os.path.join(OUT, 'report.md')}", file=sys.stderr)
    return 1 if survivors or errors else 0


def _catch(errors, f, *a):
    try:
        f(*a)
    except (RuntimeError, Stop) as e:
        errors.append(str(e))


if __name__ == "__main__":
    sys.exit(main())
