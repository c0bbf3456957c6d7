#!/usr/bin/env bash
# The three release artefacts, made and checked:
#   the Debian package: its control fields and contents, lintian, and the package unpacked into a
#     throwaway root and run from there (nothing is installed on this machine);
#   the DOS disk: its files listed with mtools, read back and booted on the simulated PC;
#   the Windows zip: its files, and the version resources of the programs in it.
# Usage: scripts/release.sh [BUILD_DIR]   (default build; the test set is installed first)
# The artefacts stay in BUILD_DIR/release/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
b=$root/$build

"$root/scripts/setup.sh" --set test "$build" qiv dos_disk windows_zip test_release
cmake --build "$b" --target deb >/dev/null

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$b/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb=$b/release/qiv_${version}_${arch}.deb
disk=$b/release/qiv-${version}-dos.img
zip=$b/release/qiv-${version}-windows.zip
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "release: FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "release: ok: $*"; }
# The programs the package must carry: those qiv lists.
mapfile -t programs < <("$b/bin/qiv" | sed -n '/^programs:/,/^$/s/^  \([a-z0-9]*\) .*/\1/p')
((${#programs[@]})) || fail "qiv lists no program"

# ---------------------------------------------------------------- the Debian package
[[ -f $deb ]] || { fail "no package $deb"; exit 1; }
[[ $(dpkg-deb -f "$deb" Package) == qiv ]] || fail "the package is not named qiv"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "the package's version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libc6 libstdc++6 libtomlplusplus3 libunicorn2; do
  [[ $depends == *"$d"* ]] || fail "the package does not depend on $d: $depends"
done
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
expected=(/usr/bin/qiv /usr/share/man/man1/qiv.1.gz /usr/share/man/man5/qiv-bench.5.gz
          /usr/lib/qiv/QIVA.DOS /usr/lib/qiv/QIVGBE98.DLL /usr/share/qiv/dos/modern.fon
          /usr/share/qiv/fonts/Uni2-VGA16.psf.gz
          /usr/share/qiv/benches/default.toml /usr/share/qiv/benches/cable-30m-b-open.toml
          /usr/share/doc/qiv/copyright /usr/share/doc/qiv/changelog.gz)
for p in "${programs[@]}"; do expected+=("/usr/lib/qiv/$p" "/usr/share/man/man1/qiv-$p.1.gz"); done
for f in "${expected[@]}"; do grep -qx "$f" "$work/contents" || fail "the package has no $f"; done
ok "$(basename "$deb"): ${#expected[@]} files checked, depends on $depends"
# (Its temporary files go in the work folder: lintian leaves one behind in the system's.)
if TMPDIR="$work" lintian --fail-on error "$deb" >"$work/lintian" 2>&1; then
  ok "lintian: no error, $(grep -c '^W:' "$work/lintian" || true) warnings"
else
  fail "lintian:"
fi
grep '^[EWI]:' "$work/lintian" || true

# Unpacked into a throwaway root, run from there as a user would after installing it.
r=$work/root
mkdir -p "$r" "$work/home" "$work/cwd"
dpkg -x "$deb" "$r"
touch "$work/stamp"
run() { (cd "$work/cwd" && env -u XDG_STATE_HOME -u QIV_DATA HOME="$work/home" "$@" </dev/null); }
[[ $(run "$r/usr/bin/qiv" --version) == "qiv $version" ]] || fail "qiv --version"
[[ $(run "$r/usr/bin/qiv" trelm --version) == "trelm (qiv) $version" ]] || fail "qiv trelm --version"
[[ $(run "$r/usr/bin/qiv" qivsim --version) == "qivsim (qiv) $version" ]] || fail "qiv qivsim --version"
run "$r/usr/bin/qiv" >"$work/list"
for p in "${programs[@]}"; do grep -q "^  $p " "$work/list" || fail "the installed qiv does not list $p"; done
# Pair B of that cable is open: trelm ends with status 1, a fault found.
status=0
run env QIV_BENCH=cable-30m-b-open "$r/usr/bin/qiv" trelm >"$work/trelm" || status=$?
[[ $status == 1 ]] || fail "qiv trelm on an installed bench: status $status, not 1 (a fault found)"
grep -q '^ B = CD_OPEN' "$work/trelm" || fail "qiv trelm on cable-30m-b-open does not find pair B open"
run "$r/usr/bin/qiv" pelto 10 1 /r >"$work/pelto" || fail "qiv pelto: status $? (modern.fon not found?)"
run env QIV_KEYS=Esc QIV_SCREEN_DUMP="$work/screen" "$r/usr/bin/qiv" diag >"$work/diag" || fail "qiv diag: status $?"
[[ -s $work/screen.png ]] || fail "qiv diag left no screen picture"
grep -q '^Return 0' "$work/diag" || fail "qiv diag did not end with Return 0"
[[ -z $(find "$r" -newer "$work/stamp") ]] || fail "the programs wrote into the installed tree: $(find "$r" -newer "$work/stamp")"
for page in "$r"/usr/share/man/man*/*.gz; do
  warnings=$(cd "$work" && MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot show $page"
  [[ -z $warnings ]] || fail "$(basename "$page"): $warnings"
done
ok "installed in a throwaway root: qiv, trelm on an installed bench, pelto, diag, the manual pages"

# ---------------------------------------------------------------- the DOS disk
export MTOOLSRC=/dev/null
[[ $(mdir -b -i "$disk" :: | sort | tr '\n' ' ') == "::/CONFIG.SYS ::/PROTOCOL.INI ::/QIVA.DOS ::/README.TXT " ]] ||
  fail "the disk holds $(mdir -b -i "$disk" :: | tr '\n' ' ')"
[[ $(minfo -i "$disk" :: | sed -n 's/^disk type="\(.*\)"/\1/p' | tr -d ' ') == FAT12 ]] || fail "the disk is not FAT12"
[[ $(stat -c %s "$disk") == 1474560 ]] || fail "the disk is not a 1.44 MB image"
"$b/bin/test_release" --gtest_brief=1 --gtest_filter='DosDisk.*' >"$work/disk" 2>&1 || { cat "$work/disk"; fail "the disk does not boot"; }
ok "$(basename "$disk"): four files, read back and booted"

# ---------------------------------------------------------------- the Windows zip
top=qiv-$version-windows
[[ $(unzip -Z1 "$zip" | sort | tr '\n' ' ') == "$top/ $top/QIVGBE98.DLL $top/README.TXT $top/x64/ $top/x64/trelm.exe $top/x86/ $top/x86/trelm.exe " ]] ||
  fail "the zip holds $(unzip -Z1 "$zip" | tr '\n' ' ')"
unzip -q "$zip" -d "$work/zip"
w=$work/zip/$top
resource() { exiftool -s3 "-$1" "$2"; }
for exe in x64/trelm.exe x86/trelm.exe; do
  for tag in FileVersion ProductVersion FileVersionNumber ProductVersionNumber; do
    [[ $(resource $tag "$w/$exe") == "$version.0" ]] || fail "$exe: $tag is $(resource $tag "$w/$exe"), not $version.0"
  done
  [[ $(resource OriginalFileName "$w/$exe") == trelm.exe ]] || fail "$exe: original file name"
done
[[ $(resource MachineType "$w/x64/trelm.exe") == *AMD64* ]] || fail "x64/trelm.exe is not a 64-bit program"
[[ $(resource MachineType "$w/x86/trelm.exe") == *386* ]] || fail "x86/trelm.exe is not a 32-bit program"
for tag in FileVersion ProductVersion; do
  [[ $(resource $tag "$w/QIVGBE98.DLL") == 1.01.01.00 ]] || fail "QIVGBE98.DLL: $tag"
done
[[ $(grep -c $'\r$' "$w/README.TXT") == $(wc -l <"$w/README.TXT") ]] || fail "README.TXT is not in DOS line ends"
ok "$(basename "$zip"): its files, trelm.exe $version.0 (64 and 32-bit), QIVGBE98.DLL 1.01.01.00"

if ((failures)); then
  echo "release: $failures checks failed"
  exit 1
fi
echo "release: the package, the disk and the zip of $version are sound"
