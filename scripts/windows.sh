#!/usr/bin/env bash
# Cross-builds the Windows program (Release, statically linked) and leaves, in
# build-windows-release/:
#   corvinetta/                               the portable folder: corvinetta.exe, the
#                                             headless command corvinetta-capture.exe, its
#                                             settings folder, README.txt and the runtime's
#                                             licences
#   corvinetta-<version>-windows-x64.zip      that folder, to unpack and run anywhere
#   corvinetta-<version>-windows-x64.msi      the installer (wixl), whose program keeps its
#                                             settings in %APPDATA%\corvinetta (built apart,
#                                             in build-windows-msi)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${WINDOWS_PACKAGES[@]}" "${WINDOWS_DIST_PACKAGES[@]}"

build=${WINDOWS_RELEASE_DIR:-build-windows-release}
msi_build=${WINDOWS_MSI_DIR:-build-windows-msi}

# $1: build folder; the rest: more CMake options.
build_program() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        -DCMAKE_BUILD_TYPE=Release -DCORVINETTA_TESTS=OFF -DCORVINETTA_WERROR=ON "$@" >/dev/null
    cmake --build "$dir"
    # Only system DLLs: anything else would have to travel with the program.
    local exe
    for exe in "$dir/app/corvinetta.exe" "$dir/app/corvinetta-capture.exe"; do
        if [ ! -f "$exe" ]; then
            echo "windows.sh: $exe was not built" >&2
            exit 1
        fi
        x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | while read -r dll; do
            case "${dll,,}" in
                kernel32.dll | user32.dll | gdi32.dll | shell32.dll | comctl32.dll | advapi32.dll | \
                    msvcrt.dll | ole32.dll | comdlg32.dll | setupapi.dll) ;;
                *)
                    echo "windows.sh: $exe imports $dll, which Windows does not bring" >&2
                    exit 1
                    ;;
            esac
        done
    done
}

# Text files for Windows: CR LF, and a byte order mark so that any Notepad reads UTF-8.
windows_text() {
    printf '\xef\xbb\xbf'
    sed 's/\r*$/\r/' "$1"
}

# $1: the folder to fill with what travels beside the program (README, licences).
stage_documents() {
    mkdir -p "$1/licences"
    windows_text dist/windows/README.txt >"$1/README.txt"
    local licence
    for licence in dist/windows/licences/*.txt; do
        sed 's/\r*$/\r/' "$licence" >"$1/licences/$(basename "$licence")"
    done
}

build_program "$build"
build_program "$msi_build" -DCORVINETTA_APPDATA_SETTINGS=ON
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
triple=$(sed -n 's/^#define CORVINETTA_VERSION_NUMBERS \([0-9]*\),\([0-9]*\),\([0-9]*\),.*/\1.\2.\3/p' \
    "$build/resources/ResourceVersion.h")
name=corvinetta-$version-windows-x64

# The portable folder and its zip.
out=$build/corvinetta
rm -rf "$out"
mkdir -p "$out/settings"
cp "$build/app/corvinetta.exe" "$build/app/corvinetta-capture.exe" "$out/"
# The six keys the program writes at its first start, so the folder is not empty in a zip.
printf '%s\r\n' net_addr=localhost net_port=7056 com_port=COM1: com_speed=57600 \
    stream_size=15 auto_restore=0 >"$out/settings/corvinetta.\$\$\$"
stage_documents "$out"
rm -f "$build/$name.zip"
# Files dated by the build, not by the zip's clock; names in the order of the listing.
(cd "$build" && find corvinetta | LC_ALL=C sort | zip -q -X -D "$name.zip" -@)

# The installer, from the program built for it.
msi_files=$msi_build/msi
rm -rf "$msi_files"
mkdir -p "$msi_files"
cp "$msi_build/app/corvinetta.exe" "$msi_build/app/corvinetta-capture.exe" "$msi_files/"
stage_documents "$msi_files"
homepage=$(sed -n 's/^CORVINETTA_HOMEPAGE:STRING=//p' "$build/CMakeCache.txt")
# wixl takes only relative paths for the files it packs.
wixl -a x64 -D Version="$triple" -D SourceDir="$(realpath --relative-to=. "$msi_files")" \
    -D IconFile=ui/icons/icon-128.ico \
    -D Homepage="$homepage" -o "$build/$name.msi" dist/windows/corvinetta.wxs

echo "built $out, $build/$name.zip and $build/$name.msi:"
ls -l "$out" "$build/$name.zip" "$build/$name.msi"
