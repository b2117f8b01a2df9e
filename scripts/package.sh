#!/usr/bin/env bash
# Builds the Debian packages with CPack:
#   vrc734      TEVO_SERVER, vrcctl, tevo-sim, libVRC734.so.1, desktop entry and
#               icon, systemd user unit, udev rule, man pages (when built)
#   vrc734-dev  VRC734.h, libVRC734.so, VRC734.pc, the CMake package
# into <build dir>/packages. The build directory (default build-pkg) is
# configured for the /usr prefix (library in /usr/lib/<triplet>); an existing
# one keeps its other settings, a new one is made without tests and benches.
#   scripts/package.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-pkg}
[ -n "${TEVO_SKIP_BOOTSTRAP:-}" ] || scripts/bootstrap.sh

extra=()
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  extra=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTEVO_TESTS=OFF -DTEVO_BENCH=OFF)
fi
cmake -S . -B "$BUILD" "${extra[@]}" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
for page in TEVO_SERVER vrcctl tevo-sim; do
  [ -f "$BUILD/man/$page.1" ] || echo "package: $BUILD/man/$page.1 is not built; the package goes without it"
done
rm -rf "$BUILD/packages"
(cd "$BUILD" && cpack -G DEB)
ls -l "$BUILD"/packages/*.deb
