#!/usr/bin/env bash
# The Windows program's windows on a desktop of their own: a virtual X server with a tray host
# (trayer) and no window manager, so that Wine draws the frames as Windows does, and a fresh
# Wine prefix with the fonts-wine fonts and a Russian locale, so that "MS Sans Serif" has its
# Cyrillic letters and dialog units of the Windows size. Runs the Win32 host's tests there,
# then drives corvinetta.exe with the keyboard and the mouse as an operator would: Esc, Alt+F4
# and the close button hide the window into the tray, a left or right click on the tray icon
# brings it back (a middle click does not), Tab and Space open the settings window, Esc
# closes it, Shift+Tab and Space press "ВЫХОД"; started with -auto, it
# shows the port's message and "Не удалось открыть порт" before its window. Given a folder,
# saves the pictures of both windows and of the tray there.
#
# No COM port is opened: the program's settings name a missing path as its port (only the
# -auto start tries it, and fails); besides, every COM number of the prefix leads to /dev/null.
#
# Usage: windows-test.sh <win32_host_tests.exe> <corvinetta.exe> [picture folder]
set -euo pipefail
host_tests=$(realpath "$1")
program=$(realpath "$2")
pictures=${3:+$(realpath "$3")}

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
work=$(mktemp -d "${TMPDIR:-/tmp}/corvinetta-windows-XXXXXX")
pids=()

cleanup() {
    WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null || true
    WINEPREFIX=$work/prefix "$wineserver" -w 2>/dev/null || true
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "windows-test.sh: $*" >&2
    [ -f "$work/wine.log" ] && tail -n 20 "$work/wine.log" >&2
    exit 1
}

# Retries a command every 0.2 s until it succeeds, for up to $1 seconds (a loaded machine).
wait_for() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.2
    done
}

run_wine() {
    env WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        LOCPATH="$work/locale" LC_ALL=ru_RU.UTF-8 DISPLAY="$DISPLAY" "$wine" "$@"
}

# --- the desktop -------------------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for 30 test -s "$work/display" || fail "the X server did not start"
export DISPLAY=:$(cat "$work/display")

# A second try when the first tray host does not come up on a loaded machine.
for try in 1 2; do
    trayer --edge bottom --align right --widthtype pixel --width 64 --height 32 \
        --transparent false --tint 0xd4d0c8 >>"$work/trayer.log" 2>&1 &
    tray_pid=$!
    pids+=($tray_pid)
    wait_for 20 xdotool search --name '^panel$' >/dev/null && break
    kill "$tray_pid" 2>/dev/null || true
    [ "$try" -eq 1 ] || fail "the tray host did not start: $(cat "$work/trayer.log" "$work/xvfb.log")"
done
panel=$(xdotool search --name '^panel$' | head -n 1)

# The locale of a Russian Windows, made in the work folder (nothing in the system changes).
mkdir -p "$work/locale"
localedef -i ru_RU -f UTF-8 "$work/locale/ru_RU.UTF-8" 2>"$work/localedef.log" ||
    [ -f "$work/locale/ru_RU.UTF-8/LC_CTYPE" ] || fail "cannot make the ru_RU.UTF-8 locale"

# --- the prefix --------------------------------------------------------------------------
run_wine wineboot -i >/dev/null 2>>"$work/wine.log" || fail "wineboot failed"
cp /usr/share/wine/fonts/* "$work/prefix/drive_c/windows/Fonts/"
{
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n'
    printf '"Managed"="N"\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    for n in $(seq 1 32); do
        printf '"COM%d"="/dev/null"\r\n' "$n"
    done
} >"$work/setup.reg"
# Every COM number leads to /dev/null, checked before anything can open one. The registry
# is taken up by a new server; on a loaded machine a first set-up has been seen to come up
# without it, so it is made once more before the run gives up.
ports_lead_nowhere() {
    local n link
    for n in $(seq 1 32); do
        link=$(readlink "$work/prefix/dosdevices/com$n" || true)
        [ -z "$link" ] || [ "$link" = /dev/null ] || {
            echo "COM$n leads to $link" >"$work/ports.log"
            return 1
        }
    done
}
map_ports() {
    run_wine regedit /S "Z:${work//\//\\}\\setup.reg" 2>>"$work/wine.log" || fail "regedit failed"
    WINEPREFIX=$work/prefix "$wineserver" -k 2>/dev/null || true
    WINEPREFIX=$work/prefix "$wineserver" -w 2>/dev/null || true
    WINEPREFIX=$work/prefix WINEDEBUG=-all "$wineserver" -p 2>>"$work/wine.log"
    run_wine wineboot >/dev/null 2>>"$work/wine.log"
}
map_ports
ports_lead_nowhere || map_ports
ports_lead_nowhere || fail "$(cat "$work/ports.log"): stopping"

# --- the host's own tests ----------------------------------------------------------------
run_wine "$host_tests" 2>>"$work/wine.log" || fail "the Win32 host's tests failed"

# --- the program, driven as an operator would --------------------------------------------
visible() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
# The keyboard goes to this window (X's input focus), as Wine sets it once the window is active.
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
# A click on the caption makes the window the active one, with the keyboard. On a loaded
# machine a click can come before the window takes clicks: it is given again every second.
activate() {
    local end=$((SECONDS + 20))
    xdotool mousemove --window "$1" 120 8 click 1
    until wait_for 1 focused "$1"; do
        [ "$SECONDS" -lt "$end" ] || fail "window $1 did not take the keyboard"
        xdotool mousemove --window "$1" 120 8 click 1
    done
}
hidden() { ! visible "$1"; }
main_name='^corvinetta\.2\.0$'
settings_name='^НАСТРОЙКИ$'

app=$work/app
mkdir -p "$app/settings"
cp "$program" "$app/corvinetta.exe"
printf 'com_port=%s\r\n' 'C:\no-such-folder\port' >"$app/settings/corvinetta.\$\$\$"
(cd "$app" && exec env WINEPREFIX="$work/prefix" WINEDEBUG=-all LOCPATH="$work/locale" \
    LC_ALL=ru_RU.UTF-8 "$wine" corvinetta.exe) >>"$work/wine.log" 2>&1 &
program_pid=$!
pids+=($program_pid)

wait_for 60 visible "$main_name" || fail "the main window did not show"
main=$(xdotool search --onlyvisible --name "$main_name" | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$main")"
[ "$X" -eq 0 ] && [ "$Y" -eq 0 ] || fail "the main window opened at $X,$Y, not in the corner"

# The icon that Wine docks into the tray: a small window of the Wine shell inside the panel.
tray_icon() {
    local w
    for w in $(xdotool search --classname explorer.exe 2>/dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        if [ "$WIDTH" -gt 1 ] && [ "$WIDTH" -le 48 ] &&
            xwininfo -children -id "$panel" -tree 2>/dev/null | grep -q "$(printf '0x%x' "$w")"; then
            echo "$w"
            return 0
        fi
    done
    return 1
}
wait_for 30 tray_icon >/dev/null || fail "no tray icon"
icon=$(tray_icon)

activate "$main"
xdotool key Escape
wait_for 20 hidden "$main_name" || fail "Esc did not hide the main window"
kill -0 "$program_pid" || fail "Esc ended the program"

xdotool mousemove --window "$icon" 8 8 click 1
wait_for 20 visible "$main_name" || fail "a click on the tray icon did not bring the window back"
wait_for 20 focused "$main" || fail "the window came back without the keyboard"

sleep 1 # painted, and active with the focus on the connect button again
if [ -n "$pictures" ]; then
    import -window "$main" "$pictures/main-window-windows.png"
fi

# Tab, Tab reaches "НАСТРОЙКИ".
xdotool key Tab Tab space
wait_for 20 visible "$settings_name" || fail "Tab, Tab, Space did not open the settings window"
settings=$(xdotool search --onlyvisible --name "$settings_name" | head -n 1)
wait_for 20 focused "$settings" || fail "the settings window opened without the keyboard"
sleep 1
if [ -n "$pictures" ]; then
    import -window "$settings" "$pictures/settings-window-windows.png"
    import -window "$panel" "$pictures/tray-icon-windows.png"
fi
xdotool key Escape
wait_for 20 hidden "$settings_name" || fail "Esc did not close the settings window"
# Wine maps the owner again a moment after the modal window has gone.
wait_for 20 visible "$main_name" || fail "closing the settings window hid the main window"
wait_for 20 focused "$main" || fail "the main window did not take the keyboard back"

# Alt+F4 hides the window as Esc does; of the presses on the tray icon only the left and the
# right button bring it back.
xdotool key alt+F4
wait_for 20 hidden "$main_name" || fail "Alt+F4 did not hide the main window"
xdotool mousemove --window "$icon" 8 8 click 2
sleep 1
hidden "$main_name" || fail "a middle click on the tray icon brought the window back"
xdotool mousemove --window "$icon" 8 8 click 3
wait_for 20 visible "$main_name" || fail "a right click on the tray icon did not bring it back"
wait_for 20 focused "$main" || fail "the window came back without the keyboard"

# So does the close button of the caption, at its right end.
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove --window "$main" $((WIDTH - 10)) 10 click 1
wait_for 20 hidden "$main_name" || fail "the close button did not hide the main window"
kill -0 "$program_pid" || fail "the close button ended the program"
xdotool mousemove --window "$icon" 8 8 click 1
wait_for 20 visible "$main_name" || fail "a click on the tray icon did not bring the window back"
wait_for 20 focused "$main" || fail "the window came back without the keyboard"

# Still on "НАСТРОЙКИ": Shift+Tab reaches "ВЫХОД".
sleep 0.5
xdotool key shift+Tab space
wait_for 30 bash -c "! kill -0 $program_pid 2>/dev/null" || fail "ВЫХОД did not end the program"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with $status"
grep -q '^com_port=C:\\no-such-folder\\port' "$app/settings/corvinetta.\$\$\$" ||
    fail "the settings file lost its port"
grep -q '^stream_size=15' "$app/settings/corvinetta.\$\$\$" ||
    fail "the program did not seed its settings"
# --- -auto with a port that does not open ------------------------------------------------
# The port's own message (caption "Error") and then "Не удалось открыть порт" come
# before the main window shows; the window then stays, not connected.
(cd "$app" && exec env WINEPREFIX="$work/prefix" WINEDEBUG=-all LOCPATH="$work/locale" \
    LC_ALL=ru_RU.UTF-8 "$wine" corvinetta.exe -auto) >>"$work/wine.log" 2>&1 &
program_pid=$!
pids+=($program_pid)
wait_for 60 visible '^Error$' || fail "-auto: no message from the port"
hidden "$main_name" || fail "-auto: the main window showed before the port's message"
box=$(xdotool search --onlyvisible --name '^Error$' | head -n 1)
activate "$box"
xdotool key Return
wait_for 20 visible '^corvinetta$' || fail "-auto: no \"Не удалось открыть порт\" box"
box=$(xdotool search --onlyvisible --name '^corvinetta$' | head -n 1)
activate "$box"
xdotool key Return
wait_for 20 visible "$main_name" || fail "-auto: the main window did not show after the boxes"
main=$(xdotool search --onlyvisible --name "$main_name" | head -n 1)
activate "$main"
# From the connect button, Tab reaches "ВЫХОД".
xdotool key Tab space
wait_for 30 bash -c "! kill -0 $program_pid 2>/dev/null" || fail "-auto: ВЫХОД did not end the program"
status=0
wait "$program_pid" || status=$?
[ "$status" -eq 0 ] || fail "-auto: the program ended with $status"

echo "windows-test.sh: all passed"
