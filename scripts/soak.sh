#!/usr/bin/env bash
# Leaves the capture running against the device simulator at the highest rate the
# pseudo-terminal allows, with random unplugs, checking every record byte for byte and that
# descriptors, threads and memory stay flat. An hour unless told otherwise; prints one
# summary line and exits non-zero when anything went wrong.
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
