#!/usr/bin/env bash
# Builds one libFuzzer target with clang in its own build folder and runs it for a bounded
# time on its corpus.
#
#   scripts/fuzz.sh [target] [seconds]
#
# target: the name before "_fuzz" (default: settings); its seeds are fuzz/corpus/<target>/.
# seconds: how long to run (default: 60). Inputs that find new paths collect in
# build-fuzz/corpus/<target>/, so the committed seeds stay small; a crashing input is kept
# in build-fuzz/artifacts/ and the script fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

target=settings
seconds=60
for arg in "$@"; do
    if [[ $arg =~ ^[0-9]+$ ]]; then
        seconds=$arg
    else
        target=$arg
    fi
done

seeds=fuzz/corpus/$target
if [ ! -d "$seeds" ]; then
    echo "fuzz.sh: no corpus folder $seeds" >&2
    exit 2
fi

build=${FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVINETTA_FUZZ=ON -DCORVINETTA_TESTS=OFF
cmake --build "$build" --target "${target}_fuzz"

work=$build/corpus/$target
mkdir -p "$work" "$build/artifacts"
"$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$work" "$seeds"
