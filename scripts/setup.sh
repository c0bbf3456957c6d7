#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing, after one apt-get update),
# configures the build folder when needed, and builds. Usage:
#   scripts/setup.sh BUILD_DIR [TARGET...] [-- CMAKE_OPTIONS...]
# Everything it prints goes to standard error, so that a program run after it owns standard output.
set -euo pipefail
exec 1>&2

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
shift || true
targets=()
options=()
while (($#)); do
  if [[ $1 == -- ]]; then shift; options=("$@"); break; fi
  targets+=("$1"); shift
done

packages=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libtomlplusplus-dev libncurses-dev libpng-dev zlib1g-dev console-setup-linux
          libfreetype-dev hershey-fonts-data libpcap-dev tshark)
# The emulated CPU, the Windows cross tool chain, and clang with its fuzzer runtime.
packages+=(libunicorn-dev gcc-mingw-w64-i686 binutils-mingw-w64-i686 clang libclang-rt-14-dev)
# trelm.exe (64 and 32-bit C++), and the test that runs it under wine on a virtual X display.
packages+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 wine64 fonts-wine xvfb)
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

if [[ ! -f $root/$build/build.ninja ]]; then
  cmake -S "$root" -B "$root/$build" -G Ninja "${options[@]}"
fi
jobs=$(nproc 2>/dev/null || echo 2)
if ((${#targets[@]})); then
  cmake --build "$root/$build" --parallel "$jobs" --target "${targets[@]}"
else
  cmake --build "$root/$build" --parallel "$jobs"
fi
