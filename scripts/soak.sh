#!/usr/bin/env bash
# Leaves the capture running against the device simulator at the highest rate the
# pseudo-terminal allows, with random unplugs, checking every record byte for byte and that
# descriptors, threads and memory stay flat. An hour unless told otherwise; prints a line a
# minute and a summary, and exits non-zero when anything went wrong.
#
# A cycle whose records differ is told at once (the cycle, the record and its first differing
# byte) and keeps its stream, record folder and a report with the seed in the work folder. A
# cycle in which another process opened or held the line is told as disturbed, naming that
# process, and is not counted as a fault. CORVINETTA_SOAK_CORRUPT_CYCLE=N changes one expected
# byte in cycle N, to see a mismatch report.
#
#   scripts/soak.sh [--minutes N] [--seed N]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}"

build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVINETTA_TESTS=OFF >/dev/null
cmake --build "$build" --target capture-soak corvinetta-sim >/dev/null
exec "$build/bench/capture-soak" --sim "$build/tools/corvinetta-sim" --minutes 60 "$@"
