#!/usr/bin/env bash
# scripts/fuzz-fon.sh [SECONDS]: builds the .FON reader's libFuzzer target with clang (in
# build-fuzz/) and runs it for SECONDS (default 60), starting from the shipped "modern.fon" and a
# file with bitmap faces. Crashes land in build-fuzz/fuzz-findings/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
out=$root/build-fuzz
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DQIV_FUZZ=ON -DQIV_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$out" --target fuzz_fon mkfon modern_fon >&2
corpus=$out/fon-corpus
mkdir -p "$corpus" "$out/fuzz-findings"
cp "$out/bin/modern.fon" "$corpus/modern.fon"
"$out/bin/mkfon" "$corpus/bitmaps.fon" /usr/share/hershey-fonts/rowmans.jhf Modern --raster 16x8 --raster 24x12
exec "$out/bin/fuzz_fon" -max_total_time="$seconds" -artifact_prefix="$out/fuzz-findings/" "$corpus"
