#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the example HMI program
# against it twice (pkg-config, and CMake's find_package), and runs each one's
# session against the installed simulator and the installed server, which the
# library starts from its install location (TEVO_SERVER_PATH unset).
# Everything stays on loopback.
#   install_test.sh <build dir> <source dir>
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
. "$SRC/tests/install/session.sh"

WORK=$(mktemp -d /tmp/vrc734-install.XXXXXX)
trap 'session_cleanup; rm -rf "$WORK"' EXIT
PREFIX=$WORK/prefix

echo "== cmake --install into $PREFIX"
cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log"

echo "== layout"
PC=$(find "$PREFIX" -name VRC734.pc)
[ -n "$PC" ] || fail "no VRC734.pc installed"
export PKG_CONFIG_PATH=$(dirname "$PC")
LIBDIR=$(pkg-config --variable=libdir VRC734)
for f in bin/TEVO_SERVER bin/vrcctl bin/tevo-sim include/VRC734.h; do
  [ -x "$PREFIX/$f" ] || [ -f "$PREFIX/$f" ] || fail "missing $f"
done
check_library_layout "$LIBDIR"
[ -f "$LIBDIR/cmake/VRC734/VRC734Config.cmake" ] || fail "missing the CMake package in $LIBDIR/cmake/VRC734"
[ "$(pkg-config --modversion VRC734)" = "$(project_version "$SRC")" ] || fail "pkg-config version $(pkg-config --modversion VRC734)"

echo "== example built with pkg-config"
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$WORK/hmi_pc" "$SRC/examples/hmi_session.c" \
  $(pkg-config --cflags --libs VRC734) -Wl,-rpath,"$LIBDIR"

echo "== example built with find_package(VRC734)"
cmake -S "$SRC/examples" -B "$WORK/example-build" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_C_FLAGS="-Wall -Werror" >"$WORK/example-configure.log" \
  || { cat "$WORK/example-configure.log"; fail "configuring the example failed"; }
cmake --build "$WORK/example-build" >"$WORK/example-build.log" || { cat "$WORK/example-build.log"; fail "building the example failed"; }

echo "== sessions against the installed server and simulator"
run_session "$WORK/s1" "$PREFIX/bin" "$WORK/hmi_pc"
run_session "$WORK/s2" "$PREFIX/bin" "$WORK/example-build/hmi_session"
echo "install test passed"
