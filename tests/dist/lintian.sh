#!/usr/bin/env bash
# lintian on every package of a folder, pedantic tags included: what it reports is shown, and
# any tag fails.
set -uo pipefail
folder=$1
shopt -s nullglob
packages=("$folder"/*.deb)
if [ ${#packages[@]} -eq 0 ]; then
    echo "no packages in $folder"
    exit 1
fi
status=0
for package in "${packages[@]}"; do
    echo "== $(basename "$package")"
    report=$(lintian --pedantic --info --display-info "$package" 2>&1 | grep -v 'running with root privileges')
    echo "$report"
    if grep -qE '^[EWIPX]: ' <<<"$report"; then
        status=1
    fi
done
exit $status
