#!/usr/bin/env bash
# What scripts/windows.sh leaves, as an operator gets it, under Wine in the prefix of
# scripts/test-windows.sh (WINEPREFIX, its persistent server and X display):
# - the zip: exactly the program and the headless command, its settings folder with the six
#   keys, README.txt and the runtime's licences, as Windows text; the program in it runs and
#   is the version built, and the command reads the settings beside it;
# - the MSI: msiexec /i ... /qn installs the program into Program Files\corvinetta with a
#   Start-menu entry that starts it in Documents\corvinetta and an entry in Apps & features;
#   the installed program runs and keeps its settings in the user's AppData, the headless
#   command (a feature of its own) is installed and reads them there too; a newer MSI
#   replaces it in place; msiexec /x ... /qn removes the program and leaves the settings and
#   the records.
# No COM port is opened: the installed program is started without -auto, and the command
# only with settings that name no port.
#
# Usage: package-test.sh <build-windows-release> <build-windows-msi>
set -euo pipefail
release=$(realpath "$1")
msi_build=$(realpath "$2")
here=$(dirname "$(realpath "$0")")
source_dir=$(realpath "$here/../..")
wine=/usr/lib/wine/wine64
: "${WINEPREFIX:?package-test.sh runs in the prefix of scripts/test-windows.sh}"
work=$(mktemp -d "${TMPDIR:-/tmp}/corvinetta-package-XXXXXX")
program_pid=""

cleanup() {
    if [ -n "$program_pid" ]; then
        kill "$program_pid" 2>/dev/null || true
        wait "$program_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "package-test.sh: $*" >&2
    exit 1
}

wait_for() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.2
    done
}

run_wine() { WINEDEBUG=-all "$wine" "$@" 2>>"$work/wine.log"; }
# A Windows path of the prefix as a path here.
unix_path() { run_wine winepath -u "$1" | tr -d '\r'; }
windows_path() { run_wine winepath -w "$1" | tr -d '\r'; }
# A file of Windows text: CR LF at the end of every line.
crlf_only() {
    [ "$(tail -c 1 "$1" | od -An -tx1 | tr -d ' ')" = 0a ] && ! grep -q -v $'\r$' "$1"
}

msi=$(ls "$release"/corvinetta-*-windows-x64.msi)
zip=$(ls "$release"/corvinetta-*-windows-x64.zip)
version=$(basename "$zip" | sed 's/^corvinetta-\(.*\)-windows-x64\.zip$/\1/')

# --- the zip -----------------------------------------------------------------------------
expected="corvinetta/README.txt
corvinetta/corvinetta-capture.exe
corvinetta/corvinetta.exe
corvinetta/licences/GPL-3.txt
corvinetta/licences/gcc-runtime.txt
corvinetta/licences/mingw-w64-runtime.txt
corvinetta/settings/corvinetta.\$\$\$"
expected=$(grep . <<<"$expected")
listed=$(zipinfo -1 "$zip" | LC_ALL=C sort)
[ "$listed" = "$expected" ] || fail "the zip holds:
$listed
not:
$expected"
unzip -q "$zip" -d "$work/zip"
folder=$work/zip/corvinetta
settings=$folder/settings/corvinetta.\$\$\$
crlf_only "$settings" || fail "the zip's settings file is not Windows text"
keys=$(sed 's/=.*//' "$settings" | tr '\n' ' ')
[ "$keys" = "net_addr net_port com_port com_speed stream_size auto_restore " ] ||
    fail "the zip's settings file has the keys $keys"
for text in README.txt licences/gcc-runtime.txt licences/GPL-3.txt licences/mingw-w64-runtime.txt; do
    crlf_only "$folder/$text" || fail "$text in the zip is not Windows text"
done
[ "$(head -c 3 "$folder/README.txt" | od -An -tx1 | tr -d ' ')" = efbbbf ] ||
    fail "README.txt does not begin with a byte order mark"
for said in 'COM10' '\\.\COM10' 'exp-data\OP-<number>.txt' '-auto' 'shell:startup' \
    'settings\corvinetta.$$$' '%APPDATA%\corvinetta\corvinetta.$$$'; do
    grep -qF -- "$said" "$folder/README.txt" || fail "README.txt does not say $said"
done
grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$folder/licences/gcc-runtime.txt" ||
    fail "gcc-runtime.txt lacks the runtime library exception"
grep -q 'Version 3, 29 June 2007' "$folder/licences/GPL-3.txt" || fail "GPL-3.txt is not the GPL 3"
for part in 'License: ZPL-2.1' 'mingw-w64-libraries/winpthreads' 'License: Lucent'; do
    grep -qF "$part" "$folder/licences/mingw-w64-runtime.txt" ||
        fail "mingw-w64-runtime.txt lacks $part"
done
for exe in corvinetta.exe corvinetta-capture.exe; do
    python3 "$here/check-resources.py" "$folder/$exe" "$version" "$source_dir/ui/icons" ||
        fail "the zip's $exe has the wrong resources"
    said=$(cd "$folder" && run_wine "$exe" --version | tr -d '\r')
    [ "$said" = "${exe%.exe} $version" ] || fail "the zip's $exe says '$said'"
done
# The command reads the window's settings beside itself: an empty port, so nothing opens.
# $1: the settings file it should read; $2: the exe; the status must be 2 with that reason.
reads_settings() {
    local status=0 said
    cp -p "$1" "$work/settings.kept"
    printf 'com_port=\r\n' >"$1"
    said=$(cd "$work" && WINEDEBUG=-all "$wine" "$2" 2>&1) || status=$?
    mv "$work/settings.kept" "$1"
    [ "$status" -eq 2 ] && [[ "$said" == *"the settings name no port (com_port is empty)"* ]] ||
        fail "$2 did not read $1: status $status, '$said'"
}
reads_settings "$settings" "$(windows_path "$folder/corvinetta-capture.exe")"
# Unpacked and started, it keeps its settings beside itself: a file of one key gets all six.
printf 'com_port=COM1:\r\n' >"$settings"
(cd "$folder" && exec env WINEDEBUG=-all "$wine" corvinetta.exe) >>"$work/wine.log" 2>&1 &
program_pid=$!
wait_for 60 grep -q '^auto_restore=' "$settings" ||
    fail "the zip's program did not save its settings beside itself"
run_wine taskkill /f /im corvinetta.exe >/dev/null || true
wait "$program_pid" 2>/dev/null || true
program_pid=""
echo "package-test.sh: the zip holds the program, its settings, README.txt and the licences"

# --- the MSI -----------------------------------------------------------------------------
# Wine links the user's Documents (and Desktop, ...) to the home folder of this machine:
# folders of the prefix's own instead, so that the installer and the program write nothing
# outside it.
profile=$(unix_path 'C:\users\'"$(run_wine cmd /c 'echo %USERNAME%' | tr -d '\r')")
for link in "$profile"/*; do
    if [ -L "$link" ]; then
        rm "$link"
        mkdir "$link"
    fi
done
documents=$profile/Documents
appdata=$(unix_path "$(run_wine cmd /c 'echo %APPDATA%' | tr -d '\r')")
installed=$(unix_path 'C:\Program Files\corvinetta')
# Windows puts a per-machine entry into the common Start menu; Wine's msiexec into the user's.
menu_entries=("$(unix_path 'C:\ProgramData\Microsoft\Windows\Start Menu\Programs')/corvinetta.lnk"
              "$appdata/Microsoft/Windows/Start Menu/Programs/corvinetta.lnk")
menu_entry() {
    local entry
    for entry in "${menu_entries[@]}"; do
        [ -f "$entry" ] && echo "$entry" && return 0
    done
    return 1
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# The entries of Apps & features named corvinetta: "<key> <DisplayVersion> <Publisher>".
arp_entries() {
    local key
    run_wine reg query "$uninstall_key" | tr -d '\r' | grep -i '\\Uninstall\\' | while read -r key; do
        if run_wine reg query "$key" /v DisplayName | tr -d '\r' | grep -q 'REG_SZ *corvinetta$'; then
            local shown publisher
            shown=$(run_wine reg query "$key" /v DisplayVersion | tr -d '\r' |
                sed -n 's/.*REG_SZ *//p')
            publisher=$(run_wine reg query "$key" /v Publisher | tr -d '\r' |
                sed -n 's/.*REG_SZ *//p')
            echo "${key##*\\} $shown $publisher"
        fi
    done
}

msi_version=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p')
run_wine msiexec /i "$(windows_path "$msi")" /qn || fail "msiexec /i failed"
for file in corvinetta.exe corvinetta-capture.exe README.txt licences/gcc-runtime.txt \
    licences/GPL-3.txt licences/mingw-w64-runtime.txt; do
    [ -f "$installed/$file" ] || fail "the MSI did not install $file"
done
menu_entry=$(menu_entry) || fail "no Start-menu entry"
# The entry's working folder, as the shortcut keeps it (UTF-16).
python3 - "$menu_entry" "$(windows_path "$documents")\\corvinetta" <<'EOF' ||
import sys
data, folder = open(sys.argv[1], "rb").read(), sys.argv[2].lower()
# The string may start at an odd offset: look at both alignments.
texts = (data[start:].decode("utf-16-le", errors="replace").lower() for start in (0, 1))
sys.exit(0 if any(folder in text for text in texts) else 1)
EOF
    fail "the Start-menu entry does not start in Documents\\corvinetta"
[ -d "$documents/corvinetta" ] || fail "the MSI did not make Documents\\corvinetta"
entries=$(arp_entries)
[ "$(wc -l <<<"$entries")" -eq 1 ] && [ "$(cut -d' ' -f2- <<<"$entries")" = "$msi_version Corvinetta developers" ] ||
    fail "Apps & features shows: '$entries'"

said=$(run_wine "C:\\Program Files\\corvinetta\\corvinetta.exe" --version | tr -d '\r')
[ "$said" = "corvinetta $version" ] || fail "the installed program says '$said'"

# Started from its Start-menu entry's folder, it saves its settings in AppData at once.
(cd "$documents/corvinetta" &&
    exec env WINEDEBUG=-all "$wine" "C:\\Program Files\\corvinetta\\corvinetta.exe") \
    >>"$work/wine.log" 2>&1 &
program_pid=$!
saved=$appdata/corvinetta/corvinetta.\$\$\$
if ! wait_for 60 test -s "$saved"; then
    fail "the installed program did not save its settings in AppData (found: $(cd "$profile" && find . -name 'corvinetta.$$$'))"
fi
grep -q '^com_port=' "$saved" || fail "the settings in AppData have no port"
run_wine taskkill /f /im corvinetta.exe >/dev/null || true
wait "$program_pid" 2>/dev/null || true
program_pid=""
[ ! -e "$installed/settings" ] || fail "the installed program wrote settings beside itself"
# The headless command: a feature of its own, installed by default, reading the same file.
msiinfo export "$msi" Feature | tr -d '\r' | grep -q '^Headless	' ||
    fail "the MSI offers no Headless feature"
said=$(run_wine "C:\\Program Files\\corvinetta\\corvinetta-capture.exe" --version | tr -d '\r')
[ "$said" = "corvinetta-capture $version" ] || fail "the installed command says '$said'"
reads_settings "$saved" 'C:\Program Files\corvinetta\corvinetta-capture.exe'
# A record of the operator's, which no removal may take.
mkdir -p "$documents/corvinetta/exp-data"
printf 'record\r\n' >"$documents/corvinetta/exp-data/OP-1.txt"

# A newer version replaces the installed one in place.
IFS=. read -r major minor patch <<<"$msi_version"
newer_version=$major.$minor.$((patch + 1))
newer=$work/corvinetta-newer.msi
# wixl takes only relative paths for the files it packs.
(cd "$source_dir" && wixl -a x64 -D Version="$newer_version" \
    -D SourceDir="$(realpath --relative-to=. "$msi_build/msi")" \
    -D IconFile=ui/icons/icon-128.ico -D Homepage=https://example.org -o "$newer" \
    dist/windows/corvinetta.wxs) || fail "wixl could not build a newer installer"
run_wine msiexec /i "$(windows_path "$newer")" /qn || fail "msiexec /i of a newer version failed"
entries=$(arp_entries)
[ "$(wc -l <<<"$entries")" -eq 1 ] && [ "$(cut -d' ' -f2 <<<"$entries")" = "$newer_version" ] ||
    fail "after the upgrade Apps & features shows: '$entries'"
[ -f "$installed/corvinetta.exe" ] && menu_entry >/dev/null || fail "the upgrade lost the program"
[ -s "$saved" ] && [ -f "$documents/corvinetta/exp-data/OP-1.txt" ] ||
    fail "the upgrade lost the settings or the records"

# Removed: the program goes, the settings and the records stay.
run_wine msiexec /x "$(windows_path "$newer")" /qn || fail "msiexec /x failed"
[ ! -e "$installed" ] || fail "the removal left $(cd "$installed" && find .)"
! menu_entry >/dev/null || fail "the removal left the Start-menu entry"
[ -z "$(arp_entries)" ] || fail "the removal left the entry in Apps & features"
[ -s "$saved" ] || fail "the removal took the settings"
[ "$(cat "$documents/corvinetta/exp-data/OP-1.txt")" = $'record\r' ] || fail "the removal took the records"
echo "package-test.sh: the MSI installs, runs with its settings in AppData, upgrades and goes"
