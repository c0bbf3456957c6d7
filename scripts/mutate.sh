#!/usr/bin/env bash
# The mutation check: changes each number of the chip description (chip/*.h) and each site listed in
# scripts/mutate-sites.txt, one at a time, rebuilds only the test programs that can see the change,
# runs them, and reports every change that no test noticed. A long run (hours), not a CI step.
#
#   scripts/mutate.sh [-j JOBS] [--estimate] [--list] [--only TEXT] [--again]
#
#   -j JOBS      changes checked at once, each in a copy of the tree of its own (default 6)
#   --estimate   build the copies, time the unchanged tests and one rebuild per file, print the
#                estimated length of the whole run, and stop
#   --list       list every change and the test programs that can see it, and stop
#   --only TEXT  only the changes whose name contains TEXT (a file, a #define, a site's text)
#   --again      only the changes that survived the last run (after new tests); the report still
#                covers every change of the last run
#
# The tree it is run from is never written to: each job has a copy of the tree's files and a build
# folder of its own under build-mutate/work-N, and every changed file is put back after its run,
# also when the run is interrupted. The table of the run is written to build-mutate/report.md (the
# one in tests/README.md is the last full run's), each change's result to build-mutate/results.tsv.
# Exit status: 0 when every change was noticed or is listed as one no test can see (an `equivalent`
# line of scripts/mutate-sites.txt), 1 otherwise, 2 when the unchanged tree fails, 130 interrupted.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exec python3 "$root/scripts/mutate.py" "$@"
