#!/usr/bin/env bash
# Cross-builds the Windows program (Release, statically linked) and puts it into a folder
# ready to zip: build-windows-release/corvinetta/ with corvinetta.exe (and the headless
# command's corvinetta-capture.exe once the Windows build makes it) and its settings folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${WINDOWS_PACKAGES[@]}"

build=${WINDOWS_RELEASE_DIR:-build-windows-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DCORVINETTA_TESTS=OFF -DCORVINETTA_WERROR=ON >/dev/null
cmake --build "$build"

program=$build/app/corvinetta.exe
if [ ! -f "$program" ]; then
    echo "windows.sh: $program was not built" >&2
    exit 1
fi
out=$build/corvinetta
rm -rf "$out"
mkdir -p "$out/settings"
cp "$program" "$out/"
if [ -f "$build/headless/corvinetta-capture.exe" ]; then
    cp "$build/headless/corvinetta-capture.exe" "$out/"
fi
# The six keys the program writes at its first start, so the folder is not empty in a zip.
printf '%s\r\n' net_addr=localhost net_port=7056 com_port=COM1: com_speed=57600 \
    stream_size=15 auto_restore=0 >"$out/settings/corvinetta.\$\$\$"

# Only system DLLs: anything else would have to travel with the program.
for exe in "$out"/*.exe; do
    x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | while read -r dll; do
        case "${dll,,}" in
            kernel32.dll | user32.dll | gdi32.dll | shell32.dll | comctl32.dll | advapi32.dll | \
                msvcrt.dll | ole32.dll | comdlg32.dll) ;;
            *)
                echo "windows.sh: $exe imports $dll, which Windows does not bring" >&2
                exit 1
                ;;
        esac
    done
done
echo "built $out:"
ls -l "$out" "$out/settings"
