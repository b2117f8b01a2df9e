# Shared by the install and package tests (sourced): one HMI session of the
# example program against a simulated controller, on loopback only.

fail() { echo "FAIL: $*" >&2; exit 1; }

project_version() { sed -n 's/^project(VRC734 VERSION \([0-9.]*\).*/\1/p' "$1/CMakeLists.txt"; }

# The library in <libdir>: real file, soname link, development link.
check_library_layout() {
  local dir=$1 version
  version=$(project_version "$SRC")
  [ -f "$dir/libVRC734.so.$version" ] || fail "missing $dir/libVRC734.so.$version"
  [ "$(readlink "$dir/libVRC734.so.${version%%.*}")" = "libVRC734.so.$version" ] || fail "soname link"
  [ -L "$dir/libVRC734.so" ] || fail "missing $dir/libVRC734.so"
  readelf -d "$dir/libVRC734.so.$version" | grep -q "SONAME.*\[libVRC734.so.${version%%.*}\]" || fail "soname"
}

# A TCP port on 127.0.0.1 that nobody listens on (best effort).
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    ss -Hltn "( sport = :$p )" 2>/dev/null | grep -q . || { echo "$p"; return; }
  done
}

SESSION_BIN=""
SESSION_SIM_PID=""
session_cleanup() {
  if [ -n "$SESSION_SIM_PID" ]; then kill "$SESSION_SIM_PID" 2>/dev/null || true; wait "$SESSION_SIM_PID" 2>/dev/null || true; fi
  SESSION_SIM_PID=""
  if [ -n "$SESSION_BIN" ] && [ -n "${TEVO_RUNTIME_DIR:-}" ]; then timeout 20 "$SESSION_BIN/TEVO_SERVER" --quit >/dev/null 2>&1 || true; fi
  SESSION_BIN=""
}

# run_session <folder> <bin dir> <example program>
# The server is the one the library starts by itself: <bin dir>/TEVO_SERVER,
# found from where the library is installed.
run_session() {
  local dir=$1 bin=$2 program=$3 out server_pid exe
  mkdir -p "$dir/config"
  echo "Loopback test adapter, 02:00:00:00:00:01, 127.0.0.1, 255.0.0.0, 0.0.0.0" >"$dir/adapters.txt"
  # No display: the started server runs headless.
  unset TEVO_SERVER_PATH DISPLAY WAYLAND_DISPLAY
  export TEVO_RUNTIME_DIR=$dir/rt TEVO_CONFIG_DIR=$dir/config TEVO_ADAPTERS=$dir/adapters.txt
  export TEVO_LAN_PORT=$(free_port) TEVO_DISCOVERY_ADDR=127.0.0.1 TEVO_DISCOVERY_PORT=$(free_port)
  export TEVO_DHCP_PORT=0 TEVO_DHCP_REPLY_ADDR=127.0.0.1 TEVO_DHCP_CLIENT_PORT=9
  SESSION_BIN=$bin
  # The controller waits for the server's discovery datagram, then connects.
  "$bin/tevo-sim" --discover --discover-timeout-ms 30000 --serial-no 0x00C0FFEE --client-id 2 \
    --keepalive-ms 1000 --quiet >"$dir/sim.log" 2>&1 &
  SESSION_SIM_PID=$!
  if ! out=$(timeout 90 "$program" 20 2>&1); then
    echo "$out"; echo "-- server log:"; cat "$TEVO_RUNTIME_DIR/TEVO_SERVER.log" 2>/dev/null || true
    echo "-- simulator log:"; cat "$dir/sim.log"
    fail "the session of $program failed"
  fi
  echo "$out" | sed 's/^/  /'
  echo "$out" | grep -q "controller id 2, serial 0x00C0FFEE" || fail "the session did not reach the simulated controller"
  # The server that runs is the installed one, started by the library.
  server_pid=$(ls "$TEVO_RUNTIME_DIR/TEVO-Server" 2>/dev/null | sed -n 's/^\([0-9][0-9]*\)\..*/\1/p' | head -n1)
  [ -n "$server_pid" ] || fail "no server window in $TEVO_RUNTIME_DIR"
  exe=$(readlink -f "/proc/$server_pid/exe")
  [ "$exe" = "$(readlink -f "$bin/TEVO_SERVER")" ] || fail "the running server is $exe, not $bin/TEVO_SERVER"
  # The installed command-line HMI finds its library too.
  "$bin/vrcctl" version >"$dir/vrcctl.log" 2>&1 || { cat "$dir/vrcctl.log"; fail "installed vrcctl version"; }
  session_cleanup
}
