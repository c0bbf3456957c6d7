#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, address and undefined-behaviour sanitizers) in the
# build folder build-fuzz and runs each in turn: first every input of its seed corpus once (the
# regression cases), then fuzzing for the given time. Prints one line per target with its
# executions and coverage, and exits non-zero when any target found a fault.
#
#   scripts/fuzz.sh [-t SECONDS] [-n EXECUTIONS] [TARGET...]
#
# Default: 60 seconds per target, every target. With -n a target stops once it has run that many
# inputs, or when its time is up, whichever comes first (a long run: -n 1000000 -t 3600).
#
# Targets are whatever fuzz/CMakeLists.txt declares with qiv_fuzz_target; name some to run only
# those (fuzz_bench, or just bench). What a run finds beyond the seeds stays in
# build-fuzz/corpus/TARGET; a crashing input is written to build-fuzz/crashes/ and its path printed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

seconds=60
runs=-1
while getopts "t:n:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    n) runs=$OPTARG ;;
    *) echo "usage: scripts/fuzz.sh [-t SECONDS] [-n EXECUTIONS] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
wanted=("$@")

build=build-fuzz
scripts/setup.sh "$build" -- -DQIV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
list=$root/$build/fuzz-targets.txt
mkdir -p "$build/crashes" "$build/logs"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A small quarantine keeps freed memory coming back warm: with the default 256 MiB every
# allocation lands on pages faulted in afresh, and the targets that build PCs ran a third slower.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=16}

failed=0
ran=0
while read -r name corpus; do
  [[ -n $name ]] || continue
  if ((${#wanted[@]})); then
    hit=0
    for w in "${wanted[@]}"; do [[ $w == "$name" || fuzz_$w == "$name" ]] && hit=1; done
    ((hit)) || continue
  fi
  ran=$((ran + 1))
  bin=$root/$build/bin/$name
  work=$root/$build/corpus/$name
  log=$root/$build/logs/$name.log
  mkdir -p "$work"
  flags=(-timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1
         -artifact_prefix="$root/$build/crashes/$name-")

  # The seeds and earlier crashes, each once.
  if ! "$bin" "${flags[@]}" -runs=0 "$corpus" >"$log" 2>&1; then
    echo "$name: a seed fails (regression): see $log" >&2
    tail -n 30 "$log" >&2
    failed=1
    continue
  fi
  # Fuzzing for the given time, new inputs kept in the work corpus.
  status=0
  start=$SECONDS
  "$bin" "${flags[@]}" -max_total_time="$seconds" -runs="$runs" "$work" "$corpus" >>"$log" 2>&1 || status=$?
  took=$((SECONDS - start))
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -n 1 | awk '{print $2 + 0}')
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  if ((status != 0)); then
    echo "$name: FAULT after ${execs} executions (status $status): see $log" >&2
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -n 10 >&2
    failed=1
  else
    printf '%-16s %12s executions in %ss, coverage %s edges, %s features, corpus %s inputs\n' \
      "$name:" "$execs" "$took" "${cov:-?}" "${ft:-?}" "${corp:-?}"
  fi
done <"$list"

if ((ran == 0)); then
  echo "fuzz: no target matches ${wanted[*]}" >&2
  exit 2
fi
exit "$failed"
