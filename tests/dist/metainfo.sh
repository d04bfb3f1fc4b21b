#!/usr/bin/env bash
# appstreamcli on the metainfo, pedantic hints included: any issue it reports fails, since it
# passes a file with hints alone.
set -uo pipefail
report=$(appstreamcli validate --pedantic --no-net "$1" 2>&1)
status=$?
echo "$report"
if [ $status -ne 0 ] || grep -qE '^\s*[EWIP]: ' <<<"$report"; then
    exit 1
fi
