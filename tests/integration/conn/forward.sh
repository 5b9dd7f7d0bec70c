#!/usr/bin/env bash
# Traffic the client routes for others (a namespace behind it, standing in
# for a container or VM): blocked under lockdown and after a failed attempt
# with the kill switch, and while connected with the kill switch it reaches
# the internet only through the tunnel.
CN_PREFIX=cf
CN_GUEST=1
source "$(dirname "$0")/lib.sh"
# A new TCP connection from the guest to the internet side's own veth
# address, which the client reaches over its connected route, not the
# tunnel's: "open" or "closed".
guest_direct() {
  ip netns exec "$TB_G" timeout 3 bash -c 'exec 3<>/dev/tcp/10.250.0.2/53' 2>/dev/null && echo "open" || echo "closed"
}
start_service

check "the guest's way before" "$(trace_ip "$TB_G") $(guest_direct)" "direct open"

call '{"cmd":"set_lockdown","lockdown":true}' >/dev/null
check "lockdown blocks the guest" "$(field blocking) $(trace_ip "$TB_G") $(guest_direct)" "true refused closed"
call '{"cmd":"set_lockdown","lockdown":false}' >/dev/null

start_route "$DEAD_ROUTE" true >/dev/null
wait_state failed 30 || true
check "a failed attempt with the kill switch blocks the guest" \
  "$(field blocking) $(trace_ip "$TB_G") $(guest_direct)" "true refused closed"

start_route "$SOCKS_ROUTE" true >/dev/null
wait_state connected 30 || true
check "connected: the guest goes through the tunnel only" \
  "$(state_of) $(trace_ip "$TB_G") $(guest_direct)" "connected route closed"

call '{"cmd":"stop"}' >/dev/null
check "stop gives the guest its own way back" "$(trace_ip "$TB_G") $(guest_direct)" "direct open"
finish
