#!/usr/bin/env bash
# The README's recipe for a start at login: the copied entry runs the program with -auto and
# is still a valid desktop entry.
set -euo pipefail
entry=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
sed 's/^Exec=corvinetta$/Exec=corvinetta -auto/' "$entry" > "$folder/autostart.desktop"
grep -qx 'Exec=corvinetta -auto' "$folder/autostart.desktop"
desktop-file-validate "$folder/autostart.desktop"
echo "autostart copy: Exec=corvinetta -auto"
