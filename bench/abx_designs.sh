#!/usr/bin/env bash
# The type I error and the mean number of trials of each ABX design the panel
# offers (fixed 16 trials; the sequential default), from simulated runs, beside
# the same for a listener right 70 % of the time and beside the exact figures
# the program computes from the designs' boundaries. Prints only; nothing is
# asserted (the exact arithmetic is checked against every path in the tests).
#
# Usage: bench/abx_designs.sh [build-dir] [runs]     runs per design and listener, default 10^6
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

cmake --build "$build" --target qm-abx-bench >/dev/null
"$build/qm-abx-bench" "${2:-1000000}"
