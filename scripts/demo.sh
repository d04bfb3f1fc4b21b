#!/usr/bin/env bash
# Starts the device simulator and the program connected to it with -auto, in a scratch
# working folder with its own copy of the program (so the run command's settings stay as
# they are). A record arrives every second; the files appear in <scratch>/work/exp-data.
# Ends when the program ends (ВЫХОД) or on Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVINETTA_TESTS=OFF >/dev/null
cmake --build build-release --target corvinetta corvinetta-sim

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvinetta-demo-XXXXXX")
mkdir -p "$scratch/prog/settings" "$scratch/work/exp-data"
cp build-release/app/corvinetta "$scratch/prog/"
simulator=build-release/tools/corvinetta-sim

coproc SIM { exec "$simulator" --count 3600 --size 120 --pause-ms 1000 --wait-open; }
sim_pid=$SIM_PID
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
read -r port <&"${SIM[0]}"
printf 'com_port=%s\r\ncom_speed=57600\r\nauto_restore=1\r\n' "$port" \
    >"$scratch/prog/settings/corvinetta.\$\$\$"
echo "simulated device on $port; records go to $scratch/work/exp-data"
cd "$scratch/work"
"$scratch/prog/corvinetta" -auto || true
echo "$(ls exp-data | wc -l) record files in $scratch/work/exp-data"
