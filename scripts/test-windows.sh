#!/usr/bin/env bash
# Cross-builds the Windows program and its tests (build-windows) and runs them under Wine, in
# a fresh prefix in a temporary folder that is removed afterwards. Called by scripts/test.sh;
# runs on its own too.
#
# COM ports: Wine gives every COM number its registry does not name to the machine's own
# /dev/ttyS* (one of which may be a console). So COM1 to COM32 are all named: the tests'
# numbers (kTestPorts in tests/wine/WineSupport.h) lead to links in the work folder, which
# lead to /dev/null until a test points one at a pseudo-terminal of its own (never nowhere:
# Wine answers a dangling one with a device of its own); every other number leads to
# /dev/null. The tests check where a number leads before anything opens it, and open no
# other COM name.
set -euo pipefail

# Debian's Wine starts without the preloader that keeps Wine's fixed addresses free, and the
# kernel puts a 64-bit program's heap anywhere in the gigabyte above the program: now and then
# the heap covers the address where Wine must map its shared user data, and the Windows program
# ends before it begins ("failed to map the shared user data", twice in some 5,000 starts
# here). Without address randomisation the heap starts right after Wine's loader, far below
# that address, every time; the whole run and every Wine process in it runs so.
if (((16#$(cat /proc/self/personality) & 16#40000) == 0)) &&
    setarch "$(uname -m)" --addr-no-randomize true 2>/dev/null; then
    exec setarch "$(uname -m)" --addr-no-randomize bash "$0" "$@"
fi
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${WINDOWS_PACKAGES[@]}"

build=${WINDOWS_BUILD_DIR:-build-windows}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVINETTA_WERROR=ON >/dev/null
cmake --build "$build"

work=$(mktemp -d "${TMPDIR:-/tmp}/corvinetta-wine-XXXXXX")
wineserver=/usr/lib/wine/wineserver
wine=/usr/lib/wine/wine64
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Closing a pseudo-terminal makes the server print thousands of lines: they go to a file.
server_log=$work/wineserver.log

xvfb=""
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

start_server() {
    "$wineserver" -p 2>>"$server_log"
    "$wine" wineboot >/dev/null 2>>"$server_log"
}

# One X server for every Wine process of the prefix, from its first on: a desktop made
# without a display would fail the first window of a later program. Nobody looks at it.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 150); do [ -s "$work/display" ] && break; sleep 0.2; done
[ -s "$work/display" ] || { echo "test-windows.sh: the X server did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")

mkdir -p "$WINEPREFIX" "$work/ports" "$work/locale"
"$wineserver" -p 2>>"$server_log"
"$wine" wineboot -i >/dev/null 2>>"$server_log"
# The fonts that give "MS Sans Serif" with Cyrillic and dialog units of the Windows size.
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true

# Single digits, so that the tests can open "COMn:" as well as "\\.\COMn"; and one above 9,
# which only the device name reaches (the program makes it from "COMn").
test_ports=(5 6 7 8 12)
for n in $(seq 1 32); do
    target=/dev/null
    if [[ " ${test_ports[*]} " == *" $n "* ]]; then
        target=$work/ports/com$n
        ln -s /dev/null "$target"  # until a test points it at its pseudo-terminal
    fi
    "$wine" reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$target" /f \
        >/dev/null 2>>"$server_log"
done
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
start_server
for n in $(seq 1 32); do
    expected=/dev/null
    [[ " ${test_ports[*]} " == *" $n "* ]] && expected=$work/ports/com$n
    link=$(readlink "$WINEPREFIX/dosdevices/com$n" || true)
    if [ "$link" != "$expected" ] || [ "$(readlink -f "$expected")" != /dev/null ]; then
        echo "test-windows.sh: COM$n leads to '$link', not $expected: stopping" >&2
        exit 1
    fi
done
# A Russian and an English locale, made in the work folder (nothing in the system changes),
# for the tests that run a Windows program under each (LOCPATH and LC_ALL of that program).
for locale in ru_RU en_US; do
    localedef -i "$locale" -f UTF-8 "$work/locale/$locale.UTF-8" 2>>"$work/localedef.log" ||
        [ -f "$work/locale/$locale.UTF-8/LC_CTYPE" ] ||
        { echo "test-windows.sh: cannot make the $locale.UTF-8 locale" >&2; exit 1; }
done
export CORVINETTA_WINE_PORTS=$work/ports CORVINETTA_WINDOWS_BUILD=$PWD/$build \
    CORVINETTA_WINE_LOCALES=$work/locale

# The Windows tests that need nothing outside the program: run under Wine by ctest.
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)"

# The tests that make pseudo-terminals behind the COM ports run on Linux and start the
# Windows programs themselves: they are in the Linux build, labelled "wine".
native=${BUILD_DIR:-build}
if [ ! -f "$native/build.ninja" ]; then
    ensure_packages "${BUILD_PACKAGES[@]}"
    cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVINETTA_WERROR=ON >/dev/null
fi
cmake --build "$native" --target wine_tests wine_program_tests wine_capture_tests
ctest --test-dir "$native" -L wine --output-on-failure --timeout 300 -j "$(nproc)"

# The zip and the installer as an operator gets them, in the same prefix.
bash scripts/windows.sh >/dev/null
bash tests/win32/package-test.sh "${WINDOWS_RELEASE_DIR:-build-windows-release}" \
    "${WINDOWS_MSI_DIR:-build-windows-msi}"
