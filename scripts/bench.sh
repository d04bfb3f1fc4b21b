#!/usr/bin/env bash
# Builds the capture benchmarks (Release) and runs them: throughput, record rate, latency,
# pass start, system calls and idle cost of the capture, beside the design's reference reader
# in C, `cat` and two Python splitters on the same pseudo-terminal. The figures go to
# standard output and replace those in bench/RESULTS.md.
#
#   scripts/bench.sh [--repeat N] [--before REF]   full run (about ten minutes), writes
#                                                  bench/RESULTS.md
#   scripts/bench.sh --quick                       small streams, one run each, writes nothing
#
# --before REF measures the program of an earlier commit (main, say) beside this one, in the
# same run: its tree is built apart, with this tree's capture-bench program.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

build=${BUILD_DIR:-build-bench}
before_ref=""
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --before) before_ref=$2; shift 2 ;;
        *) args+=("$1"); shift ;;
    esac
done

configure_and_build() {  # source folder, build folder, targets...
    local src=$1 dir=$2
    shift 2
    cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVINETTA_TESTS=OFF >/dev/null
    cmake --build "$dir" --target "$@"
}

configure_and_build . "$build" capture-bench pty-feed reference-reader
if [ -n "$before_ref" ]; then
    before_src=$(mktemp -d)
    trap 'rm -rf "$before_src"' EXIT
    git archive "$before_ref" | tar -x -C "$before_src"
    cp bench/CaptureBench.cpp "$before_src/bench/"  # the same report from the older program
    rm -rf "$build-before"  # its cache names the last temporary tree
    configure_and_build "$before_src" "$build-before" capture-bench
    args+=(--before "$build-before")
fi
# Debian's interpreter, which has python3-serial, whatever else comes first on PATH.
/usr/bin/python3 bench/bench.py --build "$build" --write bench/RESULTS.md "${args[@]}"
