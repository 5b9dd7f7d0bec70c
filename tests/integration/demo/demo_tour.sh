#!/usr/bin/env bash
# scripts/demo, headless, runs its tour to the end: it connects, the trace
# page sees the route's server, and nothing of the demo world is left after.
set -euo pipefail
out=$(mktemp /tmp/tvpn-demo-XXXXXX)
trap 'rm -f "$out"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY timeout 240 "$TVPN_SRC/scripts/demo" >"$out" 2>&1 || { cat "$out"; exit 1; }

fail=0
expect() {  # what, pattern
  grep -qE "$2" "$out" || { echo "missing: $1"; fail=1; }
}
expect "protected status line" '^Protected · Germany · Fast · 10\.251\.0\.1 · [0-9]{2}:[0-9]{2}:[0-9]{2}$'
expect "connect line" '^Connecting to Germany… $'
expect "trace through the tunnel" '^ip=(10\.251\.0\.1|fd51::1)$'
expect "trace direct" '^ip=10\.250\.0\.1$'
expect "lockdown on" '^Lockdown mode: on$'
expect "disconnected" '^Unprotected$'
expect "service log" 'state connected'

id=$(sed -n 's/.*namespaces \(dm[0-9]*\)-c and.*/\1/p' "$out")
[[ -n $id ]] || { echo "no namespace named in the output"; fail=1; }
if ip netns list | grep -q "^$id-"; then echo "namespaces left: $(ip netns list | grep "^$id-")"; fail=1; fi
if ls -d /etc/netns/"$id"-* >/dev/null 2>&1; then echo "/etc/netns entries left"; fail=1; fi
if ls -d /tmp/testbed-"$id"-* >/dev/null 2>&1; then echo "work folder left"; fail=1; fi
[[ $fail -eq 0 ]] || cat "$out"
exit $fail
