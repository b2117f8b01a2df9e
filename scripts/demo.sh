#!/usr/bin/env bash
# The main job: builds, starts the server headless on its own runtime folder
# (everything on loopback), and runs an HMI session through vrcctl.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target TEVO_SERVER vrcctl VRC734 tevo-sim

RUNTIME=$(mktemp -d /tmp/tevo-demo.XXXXXX)
export TEVO_RUNTIME_DIR="$RUNTIME/rt"
export TEVO_CONFIG_DIR="$RUNTIME/config"
# Keep every network destination on loopback.
export TEVO_LAN_PORT=15200
export TEVO_DISCOVERY_ADDR=127.0.0.1 TEVO_DISCOVERY_PORT=11502
export TEVO_DHCP_PORT=10067 TEVO_DHCP_REPLY_ADDR=127.0.0.1 TEVO_DHCP_CLIENT_PORT=10068
export TEVO_SERVER_PATH="$PWD/build/bin/TEVO_SERVER"
mkdir -p "$TEVO_CONFIG_DIR"
# The PC as the server sees it: one wired adapter on loopback, so the LAN
# address it announces and its DHCP pool are 127.0.0.x.
echo "Demo loopback adapter, 02:00:00:00:00:01, 127.0.0.1, 255.0.0.0, 0.0.0.0" > "$RUNTIME/adapters.txt"
export TEVO_ADAPTERS="$RUNTIME/adapters.txt"

SERVER_PID=""
SIM_PID=""
cleanup() {
  if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
    kill -TERM "$SIM_PID"
    wait "$SIM_PID" || true
  fi
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID"
    wait "$SERVER_PID" || true
  fi
  rm -rf "$RUNTIME"
}
trap cleanup EXIT

echo "== starting TEVO_SERVER --headless --console (runtime folder $TEVO_RUNTIME_DIR)"
build/bin/TEVO_SERVER --headless --console &
SERVER_PID=$!
for _ in $(seq 1 100); do
  ls "$TEVO_RUNTIME_DIR/TEVO-Server/" 2>/dev/null | grep -q . && break
  sleep 0.05
done

echo "== a second server refuses to start"
if build/bin/TEVO_SERVER --headless; then echo "second server started?"; exit 1; fi

echo "== a device without the controller mark asks the built-in DHCP server: refused"
if build/bin/tevo-sim --dhcp --no-mark --mac 02:00:00:00:00:99 --dhcp-timeout-ms 300 \
     --dhcp-listen "127.0.0.1:$TEVO_DHCP_CLIENT_PORT"; then
  echo "an unmarked device got an address?"; exit 1
fi

echo "== a simulated controller gets its address from the built-in DHCP server,"
echo "   finds the server from its discovery broadcast and connects over LAN"
build/bin/tevo-sim --dhcp --dhcp-listen "127.0.0.1:$TEVO_DHCP_CLIENT_PORT" \
  --discover --discover-timeout-ms 5000 --serial-no 0x00C0FFEE --client-id 1 \
  --keepalive-ms 1000 --status-word 0x3 --quiet &
SIM_PID=$!
# Discovery goes out once a second: wait for the controller's connection.
for _ in $(seq 1 100); do
  ss -Htn state established "( dport = :$TEVO_LAN_PORT )" | grep -q . && break
  sleep 0.05
done
sleep 0.2
echo "== the lease file after the ACK ($TEVO_CONFIG_DIR/TQ_DHCP.ini)"
tr -d '\r' < "$TEVO_CONFIG_DIR/TQ_DHCP.ini"

V=build/bin/vrcctl
step() { echo; echo "== vrcctl $*"; $V "$@"; }

step init
step version
step link-type 0
step clients
step open-link 1
step status --len 16
step jog 1 5.0
step stop
step home-all
step set-param fMaxFeedSpeed 8000
step get-param fMaxFeedSpeed

# A work file made here: 200 KiB to download, list, upload and compare.
head -c 204800 /dev/urandom > "$RUNTIME/part1.wkf"
step download 2 "$RUNTIME/part1.wkf"
step files 2
step upload 2 1 "$RUNTIME/back.wkf"
if cmp -s "$RUNTIME/part1.wkf" "$RUNTIME/back.wkf"; then
  echo "uploaded file matches the downloaded one byte for byte"
else
  echo "uploaded file differs"; exit 1
fi

# DNC work: 4 MiB streamed to the controller while it asks for data.
head -c 4194304 /dev/urandom > "$RUNTIME/work.wkf"
step dnc "$RUNTIME/work.wkf"
step stop

echo "== stopping the controller and the server"
kill -TERM "$SIM_PID"
wait "$SIM_PID" || true
SIM_PID=""
echo "== TEVO_SERVER --quit: the running server closes its LAN side and ends"
build/bin/TEVO_SERVER --quit
wait "$SERVER_PID"
echo "server exit code $?"
SERVER_PID=""
echo "== demo done"
