#!/usr/bin/env bash
# Builds the Debian packages: corvinetta (the window program) and, where the headless command
# exists, corvinetta-capture. The program is built as Debian builds its own (the hardening
# flags of dpkg-buildflags, Release) and with its settings in the user's configuration folder,
# in build-package (or $PACKAGE_BUILD_DIR); the .deb files land in <that folder>/packages.
# Install them with: sudo apt install ./build-package/packages/*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

build=${PACKAGE_BUILD_DIR:-build-package}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
# Only what the packages hold is built (no tests, no benchmarks), and installing does not ask
# for everything else first.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCORVINETTA_TESTS=OFF \
    -DCORVINETTA_XDG_SETTINGS=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" --target corvinetta-packaged
rm -rf "$build/packages"
cpack --config "$build/CPackConfig.cmake" -B "$build/packages" >/dev/null
rm -rf "$build/packages/_CPack_Packages"
ls -1 "$build"/packages/*.deb
