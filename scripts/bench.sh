#!/usr/bin/env bash
# Builds the capture benchmarks (Release) and runs them: throughput, record rate, latency and
# idle cost of the capture, beside `cat` and a Python splitter on the same pseudo-terminal.
# The figures go to standard output and replace those in bench/RESULTS.md.
#
#   scripts/bench.sh [--repeat N]   full run (a few minutes), writes bench/RESULTS.md
#   scripts/bench.sh --quick        small streams, one run each, writes nothing
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" python3-serial

build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVINETTA_TESTS=OFF >/dev/null
cmake --build "$build" --target capture-bench pty-feed
# Debian's interpreter, which has python3-serial, whatever else comes first on PATH.
exec /usr/bin/python3 bench/bench.py --build "$build" --write bench/RESULTS.md "$@"
