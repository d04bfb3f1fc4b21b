#!/usr/bin/env bash
# Runs one Windows program under Wine: the cross build's test emulator. The prefix and the
# persistent wine server come from scripts/test-windows.sh (WINEPREFIX); without one this
# refuses, so a test never runs in (or creates) the user's own prefix.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX" ]; then
    echo "wine-run.sh: WINEPREFIX must name the test prefix (scripts/test-windows.sh makes one)" >&2
    exit 2
fi
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine64
exec "$wine" "$@"
