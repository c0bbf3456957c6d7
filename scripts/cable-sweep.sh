#!/usr/bin/env bash
# The full cable sweep: the cable model and Trelm's analysis on every supported PHY, a healthy cable
# of every length from 1 cm to 153 m centimetre by centimetre, every fault on every pair every 5 cm
# (every centimetre near the places where the receiver's gain, a threshold table or the sample width
# changes), and a live gigabit link of every length. Prints the accuracy tables README.md quotes and
# exits non-zero when any finding is wrong. About a minute on a few cores; the test suite runs a
# thinner sweep of the same kind.
#
#   scripts/cable-sweep.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
"$root/scripts/setup.sh" "$build" test_trelm
QIV_CABLE_SWEEP=full exec "$root/$build/bin/test_trelm" --gtest_filter='CableSweep.*'
