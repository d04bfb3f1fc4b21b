#!/usr/bin/env bash
# Saves pictures of the main window, the settings window and the tray icon into docs/: the
# program runs under a virtual X server with a tray host (trayer) and no window manager,
# connected with -auto to the device simulator so that the count and the clock run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}" "${SHOT_PACKAGES[@]}"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVINETTA_TESTS=OFF >/dev/null
cmake --build build-release --target corvinetta corvinetta-sim
repo=$PWD
mkdir -p docs

scratch=$(mktemp -d "${TMPDIR:-/tmp}/corvinetta-shots-XXXXXX")
mkdir -p "$scratch/prog/settings" "$scratch/work/exp-data" "$scratch/run"
chmod 700 "$scratch/run"
cp build-release/app/corvinetta "$scratch/prog/"

pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# The id of the first window whose name matches, once it is there.
wait_for_window() {
    local id
    for _ in $(seq 200); do
        id=$(xdotool search --name "$1" 2>/dev/null | head -1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.1
    done
    echo "no window named $1; the program said:" >&2
    cat "$scratch/program.log" >&2
    xwininfo -root -tree >&2
    return 1
}

display=""
for n in $(seq 90 99); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display" >&2; exit 1; }
export DISPLAY=$display XDG_RUNTIME_DIR=$scratch/run QT_QPA_PLATFORM=xcb
Xvfb "$display" -screen 0 640x360x24 -nolisten tcp &
pids+=($!)
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xsetroot -solid '#5f7f9f' 2>/dev/null || true
trayer --edge bottom --align right --widthtype request --height 28 --SetDockType true \
    --transparent false --tint 0xdcdcdc >/dev/null 2>&1 &
pids+=($!)
sleep 1

coproc SIM { exec build-release/tools/corvinetta-sim --count 1000 --size 300 --pause-ms 500 --wait-open; }
pids+=($SIM_PID)
read -r port <&"${SIM[0]}"
printf 'com_port=%s\r\ncom_speed=57600\r\nstream_size=15\r\nauto_restore=1\r\n' "$port" \
    >"$scratch/prog/settings/corvinetta.\$\$\$"
(cd "$scratch/work" && exec "$scratch/prog/corvinetta" -auto >"$scratch/program.log" 2>&1) &
pids+=($!)

main=$(wait_for_window '^corvinetta\.2\.0$')
sleep 6  # let the clock and the count run for a few ticks
import -window "$main" "$repo/docs/main-window.png"
tray=$(xdotool search --onlyvisible --class trayer | head -1)
import -window "$tray" "$scratch/tray.png"
convert "$scratch/tray.png" -filter point -resize 300% "$repo/docs/tray-icon.png"

# The settings window: Tab from the connect button passes the disabled fields and the exit
# button to "НАСТРОЙКИ"; Space presses it.
xdotool windowfocus --sync "$main"
xdotool key --window "$main" Tab Tab space
settings=$(wait_for_window '^НАСТРОЙКИ$')
sleep 1
import -window "$settings" "$repo/docs/settings-window.png"
xdotool key --window "$settings" Escape 2>/dev/null || true
echo "saved docs/main-window.png, docs/settings-window.png, docs/tray-icon.png"
