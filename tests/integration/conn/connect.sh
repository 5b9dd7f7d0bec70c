#!/usr/bin/env bash
# A connection end to end with the kill switch: a working route through the
# testbed's SOCKS server, then one that cannot work; stop lifts the block.
CN_PREFIX=cc
source "$(dirname "$0")/lib.sh"
start_service

check "direct before" "$(trace_ip)" direct
check "start" "$(start_route "$SOCKS_ROUTE" true)" '{"ok":true}'
check "connecting" "$(state_of)" "connecting"
wait_state connected 30 || true
check "connected" "$(call '{"cmd":"state"}' | python3 -c 'import json,sys; s=json.load(sys.stdin); s.pop("since"); print(json.dumps(s,sort_keys=True))')" \
  '{"address": "10.251.0.1", "blocking": false, "country": "de", "label": "Germany", "route": "Socks", "state": "connected", "test": false}'
since=$(field since)
now=$(date +%s%3N)
check "since in milliseconds" "$(( since > now - 60000 && since <= now ))" 1
check "connected rule set" "$(ruleset)" connected
check "route server in the rule set" "$(ip netns exec "$TB_C" nft list table inet tembrinvpn | grep -c 'ip daddr 10.251.0.1 meta l4proto { tcp, udp } th dport 1080 accept')" 1
check "resolv.conf" "$(cat /etc/resolv.conf)" $'# Written by TembrinVPN while connected; restored on disconnect.\nnameserver 1.1.1.1\nnameserver 9.9.9.9'
check "traffic through the route" "$(trace_ip)" route
# Around the tunnel (bound to the veth), only the route's server passes.
around=$(ip netns exec "$TB_C" curl -sS --max-time 5 --interface "${TB_ID}c" --cacert "$TB_DIR/ca.crt" \
  https://check.test/cdn-cgi/trace 2>&1 || true)
check "around the tunnel refused" "$(grep -c 'ip=' <<<"$around")" 0

check "stop" "$(call '{"cmd":"stop"}')" '{"ok":true}'
check "disconnected" "$(call '{"cmd":"state"}')" '{"blocking":false,"state":"disconnected"}'
check "table removed" "$(table)" absent
check "resolv.conf restored" "$(cat /etc/resolv.conf)" "$ORIGINAL_RESOLV"
check "no backup left" "$(ls "$STATE")" ""
check "tunnel gone" "$(ip netns exec "$TB_C" ip link show tembrinvpn0 2>&1 | grep -c 'does not exist')" 1
check "direct after" "$(trace_ip)" direct

# A route that cannot work: failed, blocked while it lasts.
began=$(date +%s)
start_route "$DEAD_ROUTE" true >/dev/null
wait_state failed 30 || true
check "failed" "$(call '{"cmd":"state"}')" \
  '{"blocking":true,"country":"de","error":"no traffic through route","label":"Germany","route":"Socks","state":"failed"}'
check "within the probe budget" "$(( $(date +%s) - began <= 20 ))" 1
check "blocking rule set" "$(ruleset)" blocked
check "traffic refused" "$(trace_ip)" refused
check "resolv.conf untouched while blocked" "$(cat /etc/resolv.conf)" "$ORIGINAL_RESOLV"
check "stop lifts the block" "$(call '{"cmd":"stop"}'; call '{"cmd":"state"}')" $'{"ok":true}\n{"blocking":false,"state":"disconnected"}'
check "no table" "$(table)" absent
check "traffic again" "$(trace_ip)" direct

# Without the kill switch a failure blocks nothing.
start_route "$DEAD_ROUTE" false >/dev/null
wait_state failed 30 || true
check "failed without kill switch" "$(field blocking) $(table)" "false absent"
call '{"cmd":"stop"}' >/dev/null

# Test routes: no table, DNS untouched, the test interface carries them.
call '{"cmd":"start","config":'"$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$SOCKS_ROUTE")"',"killswitch":true,"test_routes":["10.251.0.1/32"]}' >/dev/null
wait_state connected 30 || true
check "test connection" "$(field test) $(table) $(ip netns exec "$TB_C" ip -br link show tembrinvpn-t0 | cut -d' ' -f1)" "true absent tembrinvpn-t0"
check "test dns untouched" "$(cat /etc/resolv.conf)" "$ORIGINAL_RESOLV"
call '{"cmd":"stop"}' >/dev/null

stop_order=$(awk '/state connected$/ { on = 1; next }
  on && /(dns: restored|state disconnected)$/ { print substr($0, 21); if (++n == 2) exit }' "$TB_DIR/service.log" | tr '\n' '|')
check "a stop restores DNS before it logs disconnected" "$stop_order" "dns: restored|state disconnected|"
check "log" "$(grep -oE 'state [a-z]+$|connect failed: .*' "$TB_DIR/service.log" | head -7 | tr '\n' '|')" \
  "state connected|state disconnected|connect failed: no traffic through route|state failed|state disconnected|connect failed: no traffic through route|state failed|"
finish
