#!/usr/bin/env bash
# The one installer: installs the Debian packages of a set (only those missing, after one apt-get
# update), configures the build folder when needed, and builds. Usage:
#   scripts/setup.sh [--set run|test] BUILD_DIR [TARGET...] [-- CMAKE_OPTIONS...]
# The set "run" is what building and running the programs needs (./run); "test", the default, adds
# what the tests, the benchmarks, the Windows programs and the fuzz targets need (./test, CI).
# Everything it prints goes to standard error, so that a program run after it owns standard output.
set -euo pipefail
exec 1>&2

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
set_name=test
if [[ ${1:-} == --set ]]; then
  set_name=${2:-}
  shift 2 || true
fi
case $set_name in
  run | test) ;;
  *) echo "usage: scripts/setup.sh [--set run|test] BUILD_DIR [TARGET...] [-- CMAKE_OPTIONS...]"; exit 2 ;;
esac
build=${1:-build}
shift || true
targets=()
options=()
while (($#)); do
  if [[ $1 == -- ]]; then shift; options=("$@"); break; fi
  targets+=("$1"); shift
done

# The programs: the compiler and build tools, the libraries they link, the console font of the
# screen pictures, the font outlines modern.fon is made from, the emulated CPU, the i686 C tool
# chain of QIVGBE98.DLL (which `qivsim probe98` runs), and the JSON library of the run records.
packages=(g++ cmake ninja-build pkg-config libtomlplusplus-dev libncurses-dev libpng-dev zlib1g-dev
          console-setup-linux libfreetype-dev hershey-fonts-data libpcap-dev libunicorn-dev
          gcc-mingw-w64-i686 binutils-mingw-w64-i686 nlohmann-json3-dev)
if [[ $set_name == test ]]; then
  # The test framework, the benchmarks, the capture reader the tests compare with, clang with its
  # fuzzer runtime, the wake-on-LAN sender that wakes a PC through the wire's TAP door, and the
  # interpreter and compiler cache of the mutation check (scripts/mutate.sh).
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev tshark clang libclang-rt-14-dev etherwake
             python3 ccache)
  # trelm.exe (64 and 32-bit C++), and the test that runs it under wine on a virtual X display.
  packages+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 wine64 fonts-wine xvfb)
  # The release artefacts and their checks: the DOS disk image (mtools), the Windows zip and its
  # version resources, the Debian package (its dependencies, lintian, the manual pages).
  packages+=(mtools zip unzip libimage-exiftool-perl dpkg-dev lintian man-db)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A folder first configured with the programs only (./run) is configured again once the test set is
# there, so that it gains the tests.
cache=$root/$build/CMakeCache.txt
if [[ ! -f $root/$build/build.ninja ]] || ((${#missing[@]})) ||
   { [[ $set_name == test ]] && grep -q '^QIV_TEST_TOOLS:INTERNAL=OFF$' "$cache" 2>/dev/null; }; then
  cmake -S "$root" -B "$root/$build" -G Ninja "${options[@]}"
fi
jobs=$(nproc 2>/dev/null || echo 2)
if ((${#targets[@]})); then
  cmake --build "$root/$build" --parallel "$jobs" --target "${targets[@]}"
else
  cmake --build "$root/$build" --parallel "$jobs"
fi
