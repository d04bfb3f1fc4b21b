#!/usr/bin/env bash
# Builds the program (Release, in build-release) and starts it as an operator would, in the
# current working folder: records go to ./exp-data, the settings to
# build-release/app/settings/corvinetta.$$$. Arguments are passed on (-auto connects at once).
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVINETTA_TESTS=OFF >/dev/null
cmake --build build-release --target corvinetta
program=$PWD/build-release/app/corvinetta
cd "$here"
exec "$program" "$@"
