#!/usr/bin/env bash
# Builds everything and runs every test: the README's test command.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" \
    "${DIST_TEST_PACKAGES[@]}"

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVINETTA_WERROR=ON
cmake --build "$build"
# The tests labelled "wine" run from scripts/test-windows.sh, which sets up their prefix.
ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)" -LE wine

# The Linux tests once more with AddressSanitizer and UndefinedBehaviorSanitizer, in a build
# of their own. Left out: the Windows build under Wine (no sanitizer there) and the tests that
# build the packages or check what is in them, whose programs are the packages' own Release
# build, not this one.
started=$SECONDS
sanitized=${SANITIZE_BUILD_DIR:-build-asan}
cmake -S . -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVINETTA_WERROR=ON \
    -DCORVINETTA_SANITIZE=ON
cmake --build "$sanitized"
# Every address or leak report goes to a file of its own, so one from a program that a test
# starts and never asks for its exit status fails the run too (the folder is open to the
# tests' other user). Undefined behaviour ends the program at once (no recovery is built in)
# and is told on standard error.
reports=$(realpath "$sanitized")/sanitizer-reports
rm -rf "$reports"
mkdir -m 1777 "$reports"
status=0
ASAN_OPTIONS=log_path=$reports/asan:log_exe_name=1 \
    LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$sanitized" --output-on-failure --timeout 300 -j "$(nproc)" -LE wine \
    -E '^(dist_packages_build|dist_lintian|dist_systemd_container|Dist[A-Za-z]*\.)' || status=$?
# A program killed (a test's clean-up kill -9) while its leak check at exit runs leaves an
# empty file, or only the check's "Unable to get registers from thread N." line: the check was
# cut short, which is no finding. Any other line is.
findings=0
for report in "$reports"/*; do
    if [ -e "$report" ] &&
        grep -qvE '^==[0-9]+==Unable to get registers from thread [0-9]+\.$' "$report"; then
        echo "== $report" >&2
        cat "$report" >&2
        findings=$((findings + 1))
    fi
done
if [ "$findings" -gt 0 ]; then
    echo "test.sh: the sanitizers reported faults in $findings programs (above, kept in $reports)" >&2
    status=1
fi
echo "sanitizer build and tests: $((SECONDS - started)) s"
if [ "$status" -ne 0 ]; then
    exit "$status"
fi

# The Windows build and its tests under Wine.
bash scripts/test-windows.sh
