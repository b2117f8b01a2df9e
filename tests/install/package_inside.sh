#!/usr/bin/env bash
# The part of package_test.sh that runs inside the throwaway root: installs
# the packages with apt, checks the installed system, runs the example built
# both ways against the installed server and simulator, then removes them.
#   package_inside.sh <packages dir> <source dir>
set -euo pipefail
PKGS=$1
SRC=$2
. "$SRC/tests/install/session.sh"
trap session_cleanup EXIT

dpkg-query -W vrc734 >/dev/null 2>&1 && fail "vrc734 is already installed in the throwaway root"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q --no-install-recommends "$PKGS"/vrc734_*.deb "$PKGS"/vrc734-dev_*.deb >/tmp/t/apt.log 2>&1 \
  || { cat /tmp/t/apt.log; fail "apt-get install of the packages failed"; }
dpkg-query -W vrc734 vrc734-dev

echo "== installed system"
ldconfig -p | grep -q "libVRC734.so.1 " || fail "the loader cache does not know libVRC734.so.1"
[ "$(pkg-config --modversion VRC734)" = "$(project_version "$SRC")" ] || fail "pkg-config does not find VRC734"
check_library_layout "$(pkg-config --variable=libdir VRC734)"
for cmd in TEVO_SERVER vrcctl tevo-sim; do command -v "$cmd" >/dev/null || fail "$cmd is not on PATH"; done
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no /usr/lib/systemd/user/tevo-server.service || fail "systemd-analyze verify of the user unit"
  echo "systemd-analyze verify: tevo-server.service is fine"
fi
if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
  udevadm verify /usr/lib/udev/rules.d/60-tevo-controller.rules || fail "udevadm verify of the rule"
fi

echo "== example built against the installed packages"
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o /tmp/t/hmi_pc "$SRC/examples/hmi_session.c" $(pkg-config --cflags --libs VRC734)
cmake -S "$SRC/examples" -B /tmp/t/example-build -DCMAKE_C_FLAGS="-Wall -Werror" >/tmp/t/example.log \
  && cmake --build /tmp/t/example-build >>/tmp/t/example.log || { cat /tmp/t/example.log; fail "the example's CMake build"; }
run_session /tmp/t/s1 /usr/bin /tmp/t/hmi_pc
run_session /tmp/t/s2 /usr/bin /tmp/t/example-build/hmi_session

echo "== removal"
apt-get purge -y -q vrc734-dev vrc734 >/tmp/t/apt.log 2>&1 || { cat /tmp/t/apt.log; fail "apt-get purge"; }
for f in /usr/bin/TEVO_SERVER /usr/include/VRC734.h /usr/lib/udev/rules.d/60-tevo-controller.rules; do
  [ ! -e "$f" ] || fail "$f is left after purge"
done
ldconfig -p | grep -q "libVRC734" && fail "the loader cache still lists libVRC734"
echo "installed, used and removed cleanly"
