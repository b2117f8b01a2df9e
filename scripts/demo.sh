#!/usr/bin/env bash
# The main job: builds, starts the server headless on its own runtime folder
# (everything on loopback), and runs an HMI session through vrcctl. The
# server's own log goes to a file, shown in a section of its own at the end,
# followed by a summary of what the demo did and the figures it saw. Any
# failing step ends the demo with a non-zero exit code.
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

SERVER_LOG="$RUNTIME/server.log"
echo "== starting TEVO_SERVER --headless --console (runtime folder $TEVO_RUNTIME_DIR)"
echo "   its log lines go to $SERVER_LOG, shown at the end"
build/bin/TEVO_SERVER --headless --console > "$SERVER_LOG" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 100); do
  ls "$TEVO_RUNTIME_DIR/TEVO-Server/" 2>/dev/null | grep -q . && break
  sleep 0.05
done

echo "== a second server refuses to start"
if build/bin/TEVO_SERVER --headless 2>&1; then echo "second server started?"; exit 1; fi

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
# -v: each step shows the library calls behind it and their results.
step() { echo; echo "== vrcctl $*"; $V -v "$@"; }
now_ns() { date +%s%N; }
mbps() { awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.2f", (b / 1048576) / (ns / 1e9) }'; }

step init
step version
echo; echo "== vrcctl ping 1000 (request path round trips, no controller)"
PING=$($V ping 1000)
echo "$PING"
step link-type 0
step clients
step open-link 1
step status --len 16
step jog 1 5.0
step stop
step home-all
step set-param fMaxFeedSpeed 8000
step get-param fMaxFeedSpeed

# A work file made here: 4 MiB to download, list, upload and compare.
DL_BYTES=4194304
head -c $DL_BYTES /dev/urandom > "$RUNTIME/part1.wkf"
T0=$(now_ns)
step download 2 "$RUNTIME/part1.wkf"
DL_NS=$(( $(now_ns) - T0 ))
step files 2
T0=$(now_ns)
step upload 2 1 "$RUNTIME/back.wkf"
UL_NS=$(( $(now_ns) - T0 ))
if cmp -s "$RUNTIME/part1.wkf" "$RUNTIME/back.wkf"; then
  echo "uploaded file matches the downloaded one byte for byte"
else
  echo "uploaded file differs"; exit 1
fi

# DNC work: 4 MiB streamed to the controller while it asks for data; the
# server logs "Work Download is done" when the last chunk has gone.
DNC_BYTES=4194304
head -c $DNC_BYTES /dev/urandom > "$RUNTIME/work.wkf"
DONE_BEFORE=$(grep -c "Work Download is done" "$SERVER_LOG" || true)
T0=$(now_ns)
step dnc "$RUNTIME/work.wkf"
for _ in $(seq 1 600); do
  [ "$(grep -c "Work Download is done" "$SERVER_LOG" || true)" -gt "$DONE_BEFORE" ] && break
  sleep 0.05
done
DNC_NS=$(( $(now_ns) - T0 ))
if [ "$(grep -c "Work Download is done" "$SERVER_LOG" || true)" -le "$DONE_BEFORE" ]; then
  echo "the DNC stream did not finish"; exit 1
fi
step stop

echo "== TEVO_SERVER --quit: the running server closes its LAN side and ends"
build/bin/TEVO_SERVER --quit
wait "$SERVER_PID"
echo "server exit code $?"
SERVER_PID=""
echo "== stopping the controller"
kill -TERM "$SIM_PID"
wait "$SIM_PID" || true
SIM_PID=""
echo
echo "== the server's log ($SERVER_LOG; a line repeated in a row is shown once with its count)"
awk 'function out() { if (n > 1) printf "%s   (x%d)\n", prev, n; else if (n == 1) print prev }
     $0 == prev { n++; next } { out(); prev = $0; n = 1 } END { out() }' "$SERVER_LOG"

echo
echo "== summary"
echo "  a second server refused to start; an unmarked device got no address;"
echo "  the simulated controller got its address by DHCP, found the server by"
echo "  its discovery broadcast and connected; an HMI session through vrcctl"
echo "  linked, jogged, homed, set and read a parameter, downloaded, listed and"
echo "  uploaded a work file (byte for byte the same) and streamed a DNC work;"
echo "  the server ended on TEVO_SERVER --quit."
echo "  request round trips: $PING"
echo "  download over LAN:   $(mbps $DL_BYTES $DL_NS) MB/s ($DL_BYTES bytes, including the process start)"
echo "  upload over LAN:     $(mbps $DL_BYTES $UL_NS) MB/s"
echo "  DNC stream over LAN: $(mbps $DNC_BYTES $DNC_NS) MB/s ($DNC_BYTES bytes)"
echo "== demo done"
