#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) and runs one
# for a while. Usage:
#   scripts/fuzz.sh [SECONDS]      the PE32 reader, seeded with QIVGBE98.DLL when it is built
# The corpus grows in build-fuzz/corpus-pe/; a crash leaves its input in build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
out=$root/build-fuzz
mkdir -p "$out/corpus-pe"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I"$root" \
  "$root/sim/cpu/pe.cpp" "$root/tests/cpu/pe_fuzz.cpp" -o "$out/pe_fuzz"
for seed in "$root/build/bin/QIVGBE98.DLL" "$root/build-san/bin/QIVGBE98.DLL"; do
  [[ -f $seed ]] && cp "$seed" "$out/corpus-pe/" && break
done
cd "$out"
./pe_fuzz -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -print_final_stats=1 corpus-pe >&2
