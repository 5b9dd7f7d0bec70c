#!/usr/bin/env bash
# Saved locations and connecting by location against the real service and
# the testbed: latencies of a reachable and an unreachable route server,
# "ping" only for saved addresses, "connect" by id, country, name or the
# fastest, the route order and "last_good"; the tool as a user runs it.
CN_PREFIX=cs
source "$(dirname "$0")/lib.sh"
T=$B/tembrinvpn
start_service

check "connect with none saved" "$(call '{"cmd":"connect","location":"de"}')" \
  '{"error":"no locations yet: open the TembrinVPN app and sign in once","ok":false}'

python3 - "$SOCKS_ROUTE" "$DEAD_ROUTE" >"$TB_DIR/locations.json" <<'PY'
import json, sys
good, dead = json.loads(sys.argv[1]), json.loads(sys.argv[2])
def route(t, name, port, config): return {"type": t, "name": name, "address": "10.251.0.1", "port": port, "config": config}
print(json.dumps({"cmd": "set_locations", "killswitch": True, "locations": [
  {"id": "nl-1", "country": "NL", "name": "Netherlands", "routes": [route("vless", "Dead", 1999, dead)]},
  {"id": "de-1", "country": "DE", "name": "Germany", "routes": [route("socks", "Socks", 1080, good)]},
  {"id": "at-1", "country": "AT", "name": "Austria",
   "routes": [route("vless", "Dead", 1999, dead), route("socks", "Socks2", 1080, good)]}]}))
PY
check "set_locations" "$(call "$(cat "$TB_DIR/locations.json")")" '{"count":3,"ok":true}'
check "locations" "$(call '{"cmd":"locations"}' | python3 -c '
import json, sys
for r in json.load(sys.stdin)["locations"]:
    print(r["id"], r["host"], r["port"], "answered" if r["ms"] >= 0 else r["ms"])')" \
  $'nl-1 10.251.0.1 1999 -1\nde-1 10.251.0.1 1080 answered\nat-1 10.251.0.1 1999 -1'
check "ping saved addresses only" "$(call '{"cmd":"ping","targets":[{"host":"10.251.0.1","port":1080},{"host":"10.251.0.1","port":443},{"host":"10.251.0.1","port":1999}]}' |
  python3 -c 'import json,sys; print([m >= 0 for m in json.load(sys.stdin)["ms"]])')" "[True, False, False]"

route_after() {  # connect reply, then the route the state settles on
  call "{\"cmd\":\"connect\",\"location\":$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$1")}"
  sleep 0.5
  local i
  for i in $(seq 150); do case $(state_of) in connected | failed) break ;; esac; sleep 0.2; done
  echo "$(state_of) $(field route)"
}
check "by country in any case" "$(route_after dE)" $'{"location":"Germany","ok":true}\nconnected "Socks"'
last_good() { python3 -c 'import json; print(json.load(open("/var/lib/tembrinvpn/locations.json")).get("last_good", ""))'; }
# Stored once the route loop has seen "connected", which may come a moment later.
for _ in $(seq 50); do [ "$(last_good)" == socks ] && break; sleep 0.1; done
check "last_good stored" "$(last_good)" socks
check "fastest between spaces" "$(route_after '  Fastest ')" $'{"location":"Germany","ok":true}\nconnected "Socks"'
check "by id" "$(route_after de-1)" $'{"location":"Germany","ok":true}\nconnected "Socks"'
# The last good type goes first: Austria's second route is tried first.
failed_before=$(grep -c 'connect failed' "$TB_DIR/service.log" || true)
check "last good type first" "$(route_after austria)" $'{"location":"Austria","ok":true}\nconnected "Socks2"'
check "no failed attempt before it" "$(grep -c 'connect failed' "$TB_DIR/service.log" || true)" "$failed_before"
check "by name, a route that fails" "$(route_after Netherlands)" $'{"location":"Netherlands","ok":true}\nfailed "Dead"'
check "kill switch from the saved flag" "$(field blocking)" true
check "unknown" "$(call '{"cmd":"connect","location":"Atlantis"}')" '{"error":"unknown location \"atlantis\"","ok":false}'
call '{"cmd":"stop"}' >/dev/null

# The tool.
out=$("$T" connect de 2>&1) && code=0 || code=$?
check "tool connect" "$code $(head -c 25 <<<"$out")" "0 Connecting to Germany… "
check "tool protected line" "$(tail -1 <<<"$out" | grep -cE '^Protected · Germany · Socks · 10\.251\.0\.1 · 00:00:0[0-9]$')" 1
check "tool status" "$("$T" status | grep -cE '^Protected · Germany · Socks')" 1
check "tool locations" "$("$T" locations | sed 's/[0-9]\+ ms/N ms/')" \
  $'auto  Fastest\nat    Austria          unreachable\nde    Germany          N ms\nnl    Netherlands      unreachable'
check "tool disconnect" "$("$T" disconnect; echo "exit $?")" $'Unprotected\nexit 0'
check "tool lockdown on" "$("$T" lockdown on; field blocking)" $'Lockdown mode: on\ntrue'
check "tool lockdown off" "$("$T" lockdown off; field blocking)" $'Lockdown mode: off\nfalse'
finish
