#!/usr/bin/env bash
# The control socket's wire protocol and its peer check, on the real service.
source "$(dirname "$0")/lib.sh"

call() { "$SHARED_SERVICE" call "$1"; }
as_nobody() { setpriv --reuid=65534 --regid=65534 "$@"; }
raw() { python3 "$HERE/sock.py" "$@"; }

start_service

check "socket folder mode" "$(stat -c %a /run/tembrinvpn)" 755
check "socket mode" "$(stat -c %a%F /run/tembrinvpn/service.sock)" "666socket"

targets() {  # n: a ping request with n targets that are no saved route
  python3 -c 'import json,sys; print(json.dumps({"cmd":"ping","targets":[{"host":"127.0.0.1","port":9}]*int(sys.argv[1])}))' "$1"
}
minus_ones() { python3 -c 'import sys; print(",".join(["-1"]*int(sys.argv[1])))' "$1"; }

denied='{"error":"permission denied: only root, the user at this computer or members of group tembrinvpn may change the connection","ok":false}'
while IFS='|' read -r request reply; do
  [ -z "$request" ] && continue
  check "${request:0:70}" "$(call "$request")" "$reply"
done <<EOF2
{"cmd":"version"}|{"version":"1.0.0"}
{"CMD":"version"}|{"version":"1.0.0"}
{"cmd":"VERSION"}|{"error":"unknown command","ok":false}
null|{"error":"unknown command","ok":false}
{}|{"error":"unknown command","ok":false}
{"cmd":""}|{"error":"unknown command","ok":false}
[]|{"error":"bad request","ok":false}
{"cmd":"state"|{"error":"bad request","ok":false}
{"cmd":["state"]}|{"error":"bad request","ok":false}
{"cmd":"state","lockdown":"on"}|{"error":"bad request","ok":false}
{"cmd":"state"}|{"blocking":false,"state":"disconnected"}
{"cmd":"state","unknown":{"x":[1,2]},"label":null}|{"blocking":false,"state":"disconnected"}
{"cmd":"settings"}|{"lockdown":false,"ok":true}
{"cmd":"set_lockdown"}|{"error":"lockdown missing","ok":false}
{"cmd":"set_lockdown","lockdown":null}|{"error":"lockdown missing","ok":false}
{"cmd":"set_lockdown","lockdown":false}|{"lockdown":false,"ok":true}
{"cmd":"locations"}|{"locations":[],"ok":true}
{"cmd":"connect","location":"fastest"}|{"error":"no locations yet: open the TembrinVPN app and sign in once","ok":false}
{"cmd":"start","config":"   "}|{"error":"empty config","ok":false}
{"cmd":"start","config":"{}","test_routes":["10.0.0.0/8","10.0.0.0/40"]}|{"error":"bad test route \"10.0.0.0/40\"","ok":false}
$(targets 64)|{"ms":[$(minus_ones 64)],"ok":true}
$(targets 65)|{"error":"too many targets","ok":false}
{"cmd":"set_locations","locations":[{"id":"de","country":"de","name":"Germany","routes":[]}]}|{"count":1,"ok":true}
{"cmd":"connect","location":"Berlin"}|{"error":"unknown location \"berlin\"","ok":false}
{"cmd":"connect","location":" DE "}|{"error":"location has no routes","ok":false}
EOF2

check "settings.json" "$(cat /var/lib/tembrinvpn/settings.json; stat -c ' %a' /var/lib/tembrinvpn/settings.json)" '{"lockdown":false} 600'
check "locations.json mode" "$(stat -c %a /var/lib/tembrinvpn/locations.json)" 600

# Saved locations measured on loopback; connecting through routes that have
# no config is refused route by route in the background.
ip link set lo up
python3 -c 'import socket,time; s=socket.socket(); s.bind(("127.0.0.1",47811)); s.listen(64); time.sleep(60)' &
listener=$!
HELPER_PIDS+=("$listener")
for _ in $(seq 50); do python3 -c 'import socket; socket.create_connection(("127.0.0.1",47811),1)' 2>/dev/null && break; sleep 0.1; done
check "set_locations with routes" "$(call '{"cmd":"set_locations","killswitch":true,"locations":[{"id":"de-1","country":"de","name":"Germany","routes":[{"type":"wireguard","name":"WG","address":"127.0.0.1","port":47812},{"type":"vless","name":"V","address":"127.0.0.1","port":47811}]}]}')" \
  '{"count":1,"ok":true}'
check "locations measured" "$(call '{"cmd":"locations"}' | sed -E 's/"ms":[0-9]+/"ms":N/')" \
  '{"locations":[{"country":"de","host":"127.0.0.1","id":"de-1","ms":N,"name":"Germany","port":47811}],"ok":true}'
check "ping saved and unknown" "$(call '{"cmd":"ping","targets":[{"host":"127.0.0.1","port":47811},{"host":"127.0.0.1","port":22},{"host":"127.0.0.1","port":47812}]}' | sed -E 's/\[[0-9]+,/[N,/')" \
  '{"ms":[N,-1,-1],"ok":true}'
check "connect by country" "$(call '{"cmd":"connect","location":"DE"}')" '{"location":"Germany","ok":true}'
for _ in $(seq 50); do grep -q 'connect de-1/V' "$WORK/service.log" && break; sleep 0.1; done
check "routes tried in order" "$(grep -o 'connect de-1/.*' "$WORK/service.log")" \
  $'connect de-1/WG: empty config\nconnect de-1/V: empty config'
kill "$listener"; wait "$listener" 2>/dev/null || true

# Framing: no line feed then end of sending, two requests on one connection,
# an empty line, a closed connection, a line past 1 MiB.
check "no line feed, sending side shut" "$(raw exchange '{"cmd":"version"}' --shut)" '{"version":"1.0.0"}'
check "second request unanswered" "$(raw exchange '{"cmd":"version"}\n{"cmd":"state"}\n')" '{"version":"1.0.0"}'
check "empty line" "$(raw exchange '\n')" '{"error":"bad request","ok":false}'
check "closed at once" "$(raw exchange '' --shut)" '<closed>'
check "line longer than 1 MiB" "$(raw huge)" '{"error":"bad request","ok":false}'
check "silent client beside another" "$(raw beside-silent)" $'{"version":"1.0.0"}\nsilent-still-open'
check "silent client closed after 10 s" "$(raw silent)" 'closed-without-reply on-time'

# The peer check: reading is open to everyone, changes are not.
check "nobody: state" "$(as_nobody --clear-groups "$SHARED_SERVICE" call '{"cmd":"state"}')" \
  '{"blocking":false,"state":"disconnected"}'
for request in '{"cmd":"stop"}' '{"cmd":"set_lockdown","lockdown":true}' '{"cmd":"start","config":"{}"}' \
  '{"cmd":"connect"}' '{"cmd":"set_locations"}'; do
  check "nobody: $request" "$(as_nobody --clear-groups "$SHARED_SERVICE" call "$request")" "$denied"
done
check "denial logged" "$(grep -c 'denied stop from uid 65534' "$WORK/service.log")" 1
check "nothing changed" "$(call '{"cmd":"settings"}')" '{"lockdown":false,"ok":true}'

# A group "tembrinvpn" in a private copy of /etc/group: its members may.
cp /etc/group "$WORK/group"
mount --bind "$WORK/group" /etc/group
echo "tembrinvpn:x:4242:" >>"$WORK/group"
check "group exists, nobody not in it" "$(as_nobody --clear-groups "$SHARED_SERVICE" call '{"cmd":"stop"}')" "$denied"
check "group carried by the process" "$(as_nobody --groups=4242 "$SHARED_SERVICE" call '{"cmd":"stop"}')" '{"ok":true}'
sed 's/^tembrinvpn:x:4242:$/tembrinvpn:x:4242:nobody/' "$WORK/group" >"$WORK/group.new"
cat "$WORK/group.new" >"$WORK/group"
check "member by the group file" "$(as_nobody --clear-groups "$SHARED_SERVICE" call '{"cmd":"set_lockdown","lockdown":true}')" \
  '{"lockdown":true,"ok":true}'
check "served change took effect" "$(call '{"cmd":"settings"}')" '{"lockdown":true,"ok":true}'

stop_service TERM
check "exit after SIGTERM" "$SERVICE_STATUS" 0
finish
