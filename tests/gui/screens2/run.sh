#!/bin/bash
# Runs the screens test program on a display of its own (Xvfb picks a
# free number, since other tests run displays in parallel) inside a private
# session bus; screenshots land in build/test-output/screens2/.
set -euo pipefail
T=$(mktemp -d /tmp/tvpn-gui-screens2.XXXXXX)
XPID=
cleanup() {
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null && wait "$XPID" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 400x680x24 -nolisten tcp 3>"$T/display" 2>"$T/xvfb.log" &
XPID=$!
for _ in $(seq 100); do [ -s "$T/display" ] && break; sleep 0.05; done
[ -s "$T/display" ] || { echo "Xvfb did not start"; cat "$T/xvfb.log"; exit 1; }
DISPLAY=:$(head -n1 "$T/display")
for _ in $(seq 50); do xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 && break; sleep 0.1; done

mkdir -p -m 700 "$T/run" "$T/cache" "$T/config" "$T/data"
export DISPLAY GDK_BACKEND=x11 GTK_THEME=Adwaita GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export XDG_RUNTIME_DIR=$T/run XDG_CACHE_HOME=$T/cache XDG_CONFIG_HOME=$T/config XDG_DATA_HOME=$T/data
# Nothing may leave the machine: the backend and the web site are a closed
# loopback port, so every request fails at once.
export TEMBRINVPN_API_URL=http://127.0.0.1:9/api TEMBRINVPN_IP_URL=http://127.0.0.1:9/trace
export TEMBRINVPN_SITE_URL=http://127.0.0.1:9
export TVPN_TEST_OUTPUT=${TVPN_BIN}/../test-output/screens2
mkdir -p "$TVPN_TEST_OUTPUT"
timeout 150 dbus-run-session -- "$TVPN_BIN/tests/gui_screens2" "$@"
