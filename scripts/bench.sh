#!/usr/bin/env bash
# Builds the capture benchmarks (Release) and runs them: throughput, record rate, latency,
# pass start, system calls and idle cost of the capture, beside the design's reference reader
# in C (without the flush, with it between reads, with it on a thread of its own, and with the
# catch-up read too), `cat` and two Python splitters on the same pseudo-terminal; then 1, 4 and
# 16 headless captures side by side, and the Windows build under Wine beside the Linux one.
# The figures go to standard output and replace those in bench/RESULTS.md; a summary of the
# targets goes to standard error last.
#
#   scripts/bench.sh [--repeat N] [--before REF]   full run (about fifteen minutes), writes
#                                                  bench/RESULTS.md
#   scripts/bench.sh --quick                       small streams, one run each, writes nothing
#   scripts/bench.sh --no-wine                     leaves out the Windows build under Wine
#
# --before REF measures the program of an earlier commit (main, say) beside this one, in the
# same run: its tree is built apart, with this tree's capture-bench program.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"

build=${BUILD_DIR:-build-bench}
windows_build=${WINDOWS_BUILD_DIR:-build-bench-windows}
before_ref=""
with_wine=1
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --before) before_ref=$2; shift 2 ;;
        --no-wine) with_wine=0; shift ;;
        *) args+=("$1"); shift ;;
    esac
done

configure_and_build() {  # source folder, build folder, targets...
    local src=$1 dir=$2
    shift 2
    cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVINETTA_TESTS=OFF >/dev/null
    cmake --build "$dir" --target "$@"
}

configure_and_build . "$build" capture-bench pty-feed reference-reader corvinetta-capture
args+=(--lines "$build/app/corvinetta-capture")
if [ "$with_wine" = 1 ]; then
    # The Windows capture engine in a console program (the Wine tests' probe), MinGW Release.
    ensure_packages "${WINDOWS_PACKAGES[@]}"
    cmake -S . -B "$windows_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$windows_build" --target wine-probe
    args+=(--wine-build "$windows_build")
fi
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
