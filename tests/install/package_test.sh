#!/usr/bin/env bash
# Checks the Debian packages built by scripts/package.sh, then installs them
# with `apt-get install ./…deb` into a throwaway root and runs the example
# HMI program there against the installed server and simulator.
#
# The throwaway root is this machine's own root seen through an overlay whose
# writable layer is a tmpfs, in private mount and network namespaces: the
# packages' files, dpkg's database changes and the test's builds all vanish
# with the namespace, and nothing it runs can reach past its own loopback.
# Dependencies resolve against what this machine has (Qt 6 comes with the
# build's packages); a dependency missing here fails the install.
#   package_test.sh <packages dir> <source dir>
set -euo pipefail
PKGS=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
. "$SRC/tests/install/session.sh"

VERSION=$(project_version "$SRC")
RUNTIME_DEB=$PKGS/vrc734_${VERSION}_$(dpkg --print-architecture).deb
DEV_DEB=$PKGS/vrc734-dev_${VERSION}_$(dpkg --print-architecture).deb
[ -f "$RUNTIME_DEB" ] || fail "missing $RUNTIME_DEB"
[ -f "$DEV_DEB" ] || fail "missing $DEV_DEB"

echo "== package metadata"
runtime_depends=$(dpkg-deb -f "$RUNTIME_DEB" Depends)
echo "vrc734 Depends: $runtime_depends"
for dep in libc6 libstdc++6 libqt6widgets6; do
  echo "$runtime_depends" | tr ',' '\n' | awk '{print $1}' | grep -qxF "$dep" || fail "vrc734 does not depend on $dep"
done
[ "$(dpkg-deb -f "$DEV_DEB" Depends)" = "vrc734 (= $VERSION)" ] || fail "vrc734-dev Depends: $(dpkg-deb -f "$DEV_DEB" Depends)"
dpkg-deb -I "$RUNTIME_DEB" shlibs | grep -q "^libVRC734 ${VERSION%%.*} vrc734" || fail "vrc734 has no shlibs entry for libVRC734"

echo "== package contents"
MA=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
RUNTIME_FILES=$(contents "$RUNTIME_DEB")
DEV_FILES=$(contents "$DEV_DEB")
while read -r pkg path; do
  case $pkg in
    runtime) files=$RUNTIME_FILES ;;
    dev) files=$DEV_FILES ;;
  esac
  echo "$files" | grep -qxF "$path" || fail "$pkg package lacks $path"
done <<LIST
runtime /usr/bin/TEVO_SERVER
runtime /usr/bin/vrcctl
runtime /usr/bin/tevo-sim
runtime /usr/lib/$MA/libVRC734.so.$VERSION
runtime /usr/lib/$MA/libVRC734.so.${VERSION%%.*}
runtime /usr/share/applications/tevo-server.desktop
runtime /usr/share/icons/hicolor/scalable/apps/tevo-server.svg
runtime /usr/lib/systemd/user/tevo-server.service
runtime /usr/lib/udev/rules.d/60-tevo-controller.rules
dev /usr/include/VRC734.h
dev /usr/lib/$MA/libVRC734.so
dev /usr/lib/$MA/pkgconfig/VRC734.pc
dev /usr/lib/$MA/cmake/VRC734/VRC734Config.cmake
LIST
for page in TEVO_SERVER vrcctl tevo-sim; do
  echo "$RUNTIME_FILES" | grep -q "/man1/$page.1" || echo "note: no man page $page.1 in the package"
done
if echo "$DEV_FILES" | grep -q '/bin/\|\.so\.[0-9]'; then fail "vrc734-dev holds runtime files"; fi

if [ "$(id -u)" -ne 0 ] || ! unshare -mn true 2>/dev/null; then
  echo "SKIP: installing into a throwaway root needs root and mount namespaces"
  exit 0
fi

echo "== apt install into a throwaway root"
STAGE=$(mktemp -d /tmp/vrc734-pkgroot.XXXXXX)
trap 'rm -rf "$STAGE"' EXIT
# Runs inside the namespaces: build the overlay root, enter it, install, test.
unshare -mn --propagation private bash -s "$STAGE" "$PKGS" "$SRC" "$RUNTIME_DEB" "$DEV_DEB" <<'OUTER'
set -euo pipefail
STAGE=$1 PKGS=$2 SRC=$3 RUNTIME_DEB=$4 DEV_DEB=$5
mount -t tmpfs tmpfs "$STAGE"
mkdir "$STAGE/upper" "$STAGE/work" "$STAGE/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$STAGE/upper,workdir=$STAGE/work" "$STAGE/root"
R=$STAGE/root
mount -t proc proc "$R/proc"
mount --rbind /dev "$R/dev"
mount --rbind /sys "$R/sys"
mount -t tmpfs tmpfs "$R/run"
mount -t tmpfs tmpfs "$R/tmp"
mkdir -p "$R/tmp/t/pkgs" "$R/tmp/t/src/tests/install"
cp "$RUNTIME_DEB" "$DEV_DEB" "$R/tmp/t/pkgs/"
cp -r "$SRC/examples" "$R/tmp/t/src/"
cp "$SRC/CMakeLists.txt" "$R/tmp/t/src/"
cp "$SRC/tests/install/session.sh" "$SRC/tests/install/package_inside.sh" "$R/tmp/t/src/tests/install/"
ip link set lo up
chroot "$R" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  bash /tmp/t/src/tests/install/package_inside.sh /tmp/t/pkgs /tmp/t/src
OUTER
echo "package test passed"
