#!/usr/bin/env bash
# scripts/demo, headless, runs its tour to the end: it connects over
# WireGuard, the trace page sees the tunnel's address, the app's home screen
# is pictured while connected, the service's log ends with its stop, and
# nothing of the demo world is left after.
set -euo pipefail
out=$(mktemp /tmp/tvpn-demo-XXXXXX)
shots=$TVPN_BIN/../test-output/demo
trap 'rm -f "$out"' EXIT
rm -rf "$shots"
env -u DISPLAY -u WAYLAND_DISPLAY DEMO_OUT="$shots" timeout 240 "$TVPN_SRC/scripts/demo" >"$out" 2>&1 ||
  { cat "$out"; exit 1; }

fail=0
expect() {  # what, pattern
  grep -qE "$2" "$out" || { echo "missing: $1"; fail=1; }
}
expect "protected status line" '^Protected · Frankfurt · WireGuard · 10\.250\.0\.2 · [0-9]{2}:[0-9]{2}:[0-9]{2}$'
expect "connect line" '^Connecting to Frankfurt… $'
expect "trace through the tunnel" '^ip=10\.253\.0\.2$'
expect "trace direct" '^ip=10\.250\.0\.1$'
expect "lockdown on" '^Lockdown mode: on$'
expect "disconnected" '^Unprotected$'
expect "service log" 'state connected'
# The log is shown once the service has stopped, so it ends with the stop.
expect "the service's stop at the end of its log" '^  [0-9-]+ [0-9:]+ signal terminated: stopping$'
[[ $(tail -1 "$out") =~ ^\ \ [0-9-]+\ [0-9:]+\ service\ stopped$ ]] || { echo "the log does not end with: service stopped"; fail=1; }
if command -v Xvfb >/dev/null; then
  expect "the app's picture" "^\(a picture of the app's home screen while connected: $shots/home-connected.png\)$"
  [[ -s $shots/home-connected.png ]] || { echo "no picture at $shots/home-connected.png"; fail=1; }
fi

id=$(sed -n 's/.*namespaces \(dm[0-9]*\)-c and.*/\1/p' "$out")
[[ -n $id ]] || { echo "no namespace named in the output"; fail=1; }
if ip netns list | grep -q "^$id-"; then echo "namespaces left: $(ip netns list | grep "^$id-")"; fail=1; fi
if ls -d /etc/netns/"$id"-* >/dev/null 2>&1; then echo "/etc/netns entries left"; fail=1; fi
if ls -d /tmp/testbed-"$id"-* >/dev/null 2>&1; then echo "work folder left"; fail=1; fi
if [[ -e /var/run/wireguard/${id}w.sock ]]; then echo "WireGuard control socket left"; fail=1; fi
[[ $fail -eq 0 ]] || cat "$out"
exit $fail
