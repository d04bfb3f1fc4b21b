#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when they are missing.
# Sourced by the other scripts: `ensure_packages pkg...`.

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What every build needs: the tool chain, the test framework and Qt 6 Widgets.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev qt6-base-dev
                libgl-dev)
# What the tests need beyond the build: a virtual X server and a font for the window tests,
# and for the tests on a desktop of their own a window manager, a tray host, a pointer and
# keyboard to drive them with and a look at what the window manager made of a window,
# systemd-analyze for the check of the capture service's unit, and the system-call tracer
# that shows the order of the capture's flushes and renames.
TEST_PACKAGES=(xvfb xauth fonts-dejavu-core openbox trayer xdotool x11-utils systemd strace)
# What running the program on a desktop needs beyond the build: Qt's platform plugins (X11)
# and a sans serif font for the dialogs.
RUN_PACKAGES=(qt6-qpa-plugins fonts-dejavu-core)
# What scripts/bench.sh needs beyond the build: the Python splitters' serial library and the
# system-call counter.
BENCH_PACKAGES=(python3-serial strace)
# What scripts/screenshots.sh needs: a virtual X server with a tray host, a pointer to press
# buttons with, and the tools that save the pictures.
SHOT_PACKAGES=(xvfb xauth trayer xdotool x11-utils imagemagick fonts-dejavu-core)
# What the Windows build and its tests under Wine need (scripts/windows.sh,
# scripts/test-windows.sh): the MinGW-w64 compiler with posix threads, GoogleTest's sources to
# build with it, Wine, its fonts, and a virtual X server with a tray host for the windows, the
# tools that press keys and buttons there and save pictures, and the Russian locale's sources.
WINDOWS_PACKAGES=(cmake ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
                  googletest wine wine64 fonts-wine xvfb xauth trayer xdotool x11-utils
                  imagemagick locales)
# What scripts/windows.sh needs beyond that to pack the zip and build the installer (wixl,
# with msitools to read an installer back).
WINDOWS_DIST_PACKAGES=(zip unzip wixl msitools)
# What scripts/package.sh needs beyond the build: the hardening flags and dpkg-shlibdeps
# (dpkg-dev), the tools CPack uses to find the programs' libraries, objcopy, and the folder
# bash-completion reads completions from.
PACKAGE_PACKAGES=(dpkg-dev file gzip binutils bash-completion)
# What the package tests need beyond that: the checkers Debian runs on packages, desktop
# entries, metainfo and manual pages (lintian reads the pages through man-db and groff), the
# system-call tracer that shows the shell completion opens no serial line, and what makes and
# boots the small Debian system that runs the capture service under a real systemd.
DIST_TEST_PACKAGES=(lintian desktop-file-utils appstream mandoc man-db groff-base python3
                    strace mmdebstrap systemd-container)
