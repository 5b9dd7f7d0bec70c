#!/usr/bin/env bash
# The real app against the real service in the testbed, from the first start
# to sign-out, driven through AT-SPI (drive.py); Frankfurt's first route is
# WireGuard, so the trace page must see the tunnel's address. Screenshots of the steps
# land in build/test-output/e2e/.
#
# Three stages: the world (namespaces and peers, host mount namespace), the
# service (private mount namespace), the display (Xvfb, session bus, tray
# watcher and app, in the client namespace).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$TVPN_SRC/testbed/world.sh"

case ${E2E_STAGE:-} in
  '')
    world_up e2 "$TVPN_BIN"
    status=0
    E2E_STAGE=service world_run bash "$0" || status=$?
    if [[ $status != 0 ]]; then
      echo "--- service log"; cat "$TB_DIR/service.log"
      echo "--- backend log"; cat "$TB_DIR/backend.log"
    fi
    exit "$status"
    ;;
  service)
    exec env E2E_STAGE=display ip netns exec "$TB_C" "$TVPN_SRC/tests/gui/toolkit/with_display.sh" bash "$0"
    ;;
esac

out=$TVPN_BIN/../test-output/e2e
rm -rf "$out"
mkdir -p "$out"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

tray=$XDG_RUNTIME_DIR/tray-item
/usr/bin/python3 "$here/tray_watcher.py" "$tray" &
pids+=($!)
for _ in $(seq 100); do [[ -s $tray ]] && break; sleep 0.05; done

# A desktop with a tray; the accessibility bridge on for the app only.
# shellcheck disable=SC2046
env -u NO_AT_BRIDGE XDG_CURRENT_DESKTOP=KDE $(world_app_env) "$TVPN_BIN/tembrinvpn-app" >"$out/app.log" 2>&1 &
pids+=($!)

status=0
/usr/bin/python3 "$here/drive.py" --out "$out" --codes "$TB_DIR/codes.json" --email "$WORLD_EMAIL" --tray "$tray" \
  --ca "$TB_DIR/ca.crt" --trace "https://$TB_HOST/cdn-cgi/trace" --own-ip "$TB_C_V4" --own-ip6 "$TB_C_V6" --api "http://$WORLD_API" \
  --location Frankfurt --exit "$WORLD_WG_CLIENT_V4" || status=$?
[[ $status == 0 ]] || { echo "--- app log"; cat "$out/app.log"; }
exit "$status"
