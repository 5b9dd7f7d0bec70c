#!/usr/bin/env bash
# The command-line tool against the real service, as a user runs it.
source "$(dirname "$0")/../service/lib.sh"
T=$B/tembrinvpn

run() {  # prints stdout, then "exit N"; stderr into $WORK/err
  local out code=0
  out=$("$T" "$@" 2>"$WORK/err") || code=$?
  printf '%s\nexit %d' "$out" "$code"
}

# Service down: version still answers for the tool, status fails.
check "version without service" "$(run version)" $'tembrinvpn 1.0.0\nexit 0'
check "status without service" "$(run status)" $'\nexit 1'
check "status error" "$(cat "$WORK/err")" "Error: the TembrinVPN service is not running (sudo systemctl start tembrinvpn)"

start_service run
check "version" "$(run version)" $'tembrinvpn 1.0.0\nservice 1.0.0\nexit 0'
check "status" "$(run status)" $'Unprotected\nexit 0'
check "no locations" "$(run locations)" $'No locations yet. Open the TembrinVPN app and sign in once.\nexit 0'
check "connect without locations" "$(run connect)" $'\nexit 1'
check "connect error" "$(cat "$WORK/err")" "Error: no locations yet: open the TembrinVPN app and sign in once"

# Locations as the app hands them over; their servers do not answer here.
locations='{"cmd":"set_locations","locations":[
  {"id":"de-1","country":"DE","name":"Germany","routes":[{"type":"vless","name":"Fast","address":"192.0.2.1","port":443,"config":{"outbounds":[]}}]},
  {"id":"at-1","country":"AT","name":"Austria","routes":[]}]}'
check "set_locations" "$("$B/service" call "${locations//$'\n'/}")" '{"count":2,"ok":true}'
check "locations" "$(run locations)" $'auto  Fastest\nat    Austria          unreachable\nde    Germany          unreachable\nexit 0'
check "unknown location" "$(run connect atlantis)" $'\nexit 1'
check "unknown location error" "$(cat "$WORK/err")" 'Error: unknown location "atlantis"'
check "location without routes" "$(run connect at)" $'\nexit 1'
check "no routes error" "$(cat "$WORK/err")" "Error: location has no routes"

check "lockdown shown" "$(run lockdown)" $'Lockdown mode: off\nexit 0'
check "lockdown bad word" "$(run lockdown maybe)" $'\nexit 1'
check "lockdown bad word error" "$(cat "$WORK/err")" "Error: use: tembrinvpn lockdown on|off"
check "lockdown on" "$(run lockdown ON)" $'Lockdown mode: on\nexit 0'
check "lockdown stored" "$(run lockdown)" $'Lockdown mode: on\nexit 0'
check "lockdown off" "$(run lockdown off)" $'Lockdown mode: off\nexit 0'
check "disconnect" "$(run disconnect)" $'Unprotected\nexit 0'
check "unknown command" "$(run Status | tail -1)" "exit 2"

# Refused for a user who may not change the connection, served for reading.
nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
code=0; nobody "$T" disconnect 2>"$WORK/err" >/dev/null || code=$?
check "disconnect as nobody" "$code $(cat "$WORK/err")" \
  "1 Error: permission denied: only root, the user at this computer or members of group tembrinvpn may change the connection"
check "status as nobody" "$(nobody "$T" status)" "Unprotected"
finish
