#!/usr/bin/env bash
# The manual pages of a folder render without a warning, both in mandoc and in groff, and
# each NAME line (what apropos and whatis show) fits in 80 columns.
set -uo pipefail
folder=$1
shopt -s nullglob
pages=("$folder"/*.1)
if [ ${#pages[@]} -eq 0 ]; then
    echo "no manual pages in $folder"
    exit 1
fi
status=0
for page in "${pages[@]}"; do
    lint=$(mandoc -T lint -W warning "$page" 2>&1)
    rendered=$(groff -ww -k -man -Tutf8 -z "$page" 2>&1)
    name=$(sed -n '/^\.SH NAME/{n;s/\\-/-/g;p;q}' "$page")
    if [ ${#name} -gt 80 ] || [ -z "$name" ]; then
        rendered+="NAME line of ${#name} columns: $name"
    fi
    if [ -n "$lint$rendered" ]; then
        echo "== $(basename "$page")"
        echo "$lint"
        echo "$rendered"
        status=1
    fi
done
[ $status -eq 0 ] && echo "clean: ${pages[*]##*/}"
exit $status
