#!/usr/bin/env bash
# Builds everything and runs every test: the README's test command.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" \
    "${DIST_TEST_PACKAGES[@]}"

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVINETTA_WERROR=ON
cmake --build "$build"
# The tests labelled "wine" run from scripts/test-windows.sh, which sets up their prefix.
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)" -LE wine

# The Windows build and its tests under Wine.
bash scripts/test-windows.sh
