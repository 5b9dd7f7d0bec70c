#!/usr/bin/env bash
# Ctrl-C in scripts/demo while it waits for the app's picture: the demo ends
# at once with status 130, and nothing of its world is left. (The picture's
# wait runs in a process group of its own, out of Ctrl-C's reach: the demo
# used to go on with its tour against a stopped service and end with 0.)
set -euo pipefail
command -v Xvfb >/dev/null || { echo "no Xvfb: the demo takes no picture, nothing to interrupt"; exit 0; }
out=$(mktemp /tmp/tvpn-demo-int-XXXXXX)
demo=
cleanup() {
  [[ -n $demo ]] && kill -TERM -- -"$demo" 2>/dev/null || true
  rm -f "$out"
}
trap cleanup EXIT
# A process group of its own, as in a terminal, with Ctrl-C's signal not
# ignored (a background job of a script would inherit it ignored).
env -u DISPLAY -u WAYLAND_DISPLAY DEMO_OUT="$TVPN_BIN/../test-output/demo-interrupt" \
  env --default-signal=INT setsid "$TVPN_SRC/scripts/demo" >"$out" 2>&1 &
demo=$!

id=
picture_waits() {
  [[ -n $id ]] || id=$(sed -n 's/.*namespaces \(dm[0-9]*\)-c and.*/\1/p' "$out")
  [[ -n $id ]] || return 1
  local p
  for p in $(ip netns pids "$id-c" 2>/dev/null); do
    { tr "\0" " " <"/proc/$p/cmdline"; } 2>/dev/null | grep -q "app_ui.py shot-when" && return 0
  done
  return 1
}
for _ in $(seq 1200); do picture_waits && break; kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
picture_waits || { echo "the demo never came to its picture:"; cat "$out"; exit 1; }

kill -INT -- -"$demo"
status=0
for _ in $(seq 300); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$demo" 2>/dev/null; then echo "the demo still runs 30 s after Ctrl-C"; cat "$out"; exit 1; fi
wait "$demo" || status=$?
demo=
fail=0
[[ $status == 130 ]] || { echo "exit status $status after Ctrl-C, not 130"; fail=1; }
if grep -q '^.*\$ tembrinvpn lockdown on' "$out"; then echo "the tour went on after Ctrl-C"; fail=1; fi
if ip netns list | grep -q "^$id-"; then echo "namespaces left: $(ip netns list | grep "^$id-")"; fail=1; fi
if ls -d /tmp/testbed-"$id"-* >/dev/null 2>&1; then echo "work folder left"; fail=1; fi
[[ $fail -eq 0 ]] || cat "$out"
exit $fail
