#!/usr/bin/env bash
# The service process: its modes, the root test, signals and the end of the
# socket server, on the real binary.
source "$(dirname "$0")/lib.sh"

nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

check "version" "$("$B/service" version)" "1.0.0"

status=0; out=$(nobody "$SHARED_SERVICE" run 2>"$WORK/err") || status=$?
check "not root: status" "$status" 1
check "not root: message" "$(cat "$WORK/err")$out" \
  "the TembrinVPN service must run as root (it is started by systemd: tembrinvpn.service)"
check "not root: no socket folder" "$([ -e /run/tembrinvpn ] && echo made || echo none)" none

status=0; out=$("$B/service" call a b) || status=$?
check "call usage" "$status:$out" "2:usage: call '{\"cmd\":\"state\"}'   (or - to read the request from stdin)"
status=0; out=$("$B/service" call '{"cmd":"state"}') || status=$?
check "call without service" "$status:$out" \
  "1:the TembrinVPN service is not running: connect /run/tembrinvpn/service.sock: no such file or directory"

# "device" as a normal user: the object all the same, indented, sorted.
device=$(nobody "$SHARED_SERVICE" device)
check "device keys" "$(python3 -c 'import json,sys; print(" ".join(json.loads(sys.stdin.read())))' <<<"$device")" \
  "hwid hwid_source install_uuid manufacturer model name os_build os_name vm"
check "device form" "$(head -c 12 <<<"$device")" $'{\n  "hwid": '

# Any unknown word runs the service; SIGTERM stops it with status 0.
start_service start
status=0; out=$(echo '  {"cmd":"nope"}  ' | "$B/service" call -) || status=$?
check "call from stdin, ok false still 0" "$status:$out" '0:{"error":"unknown command","ok":false}'
stop_service TERM
check "SIGTERM: status" "$SERVICE_STATUS" 0
check "SIGTERM: log" "$(cut -c21- "$WORK/service.log")" \
  $'service 1.0.0 listening on /run/tembrinvpn/service.sock\nsignal terminated: stopping\nservice stopped'
check "log time is UTC" "$(head -c 19 "$WORK/service.log" | grep -cE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$')" 1
check "socket file stays" "$(stat -c %F /run/tembrinvpn/service.sock)" socket

# Two signals at once are handled once; lockdown stored before survives.
start_service
"$B/service" call '{"cmd":"set_lockdown","lockdown":true}' >/dev/null
kill -INT "$SERVICE_PID"; kill -TERM "$SERVICE_PID" 2>/dev/null || true
wait_service
check "two signals: status" "$SERVICE_STATUS" 0
check "two signals: one stop" "$(grep -c 'signal interrupt: stopping' "$WORK/service.log"):$(grep -c 'service stopped' "$WORK/service.log")" "1:1"
start_service run
check "lockdown kept across a restart" "$("$B/service" call '{"cmd":"settings"}')" '{"lockdown":true,"ok":true}'
# A second start beside it (any word runs the service) leaves it alone: its
# socket answers and its lockdown table stays.
status=0; timeout 30 "$B/service" --help >"$WORK/second.log" 2>&1 || status=$?
check "second start: refused" "$status:$(cat "$WORK/second.log")" \
  "1:the TembrinVPN service is already running on /run/tembrinvpn/service.sock"
check "second start: the first still answers" "$("$B/service" call '{"cmd":"version"}')" '{"version":"1.0.0"}'
check "second start: its table stays" "$(nft list table inet tembrinvpn >/dev/null 2>&1 && echo kept || echo removed)" kept
stop_service INT

# The socket server cannot start: logged, Shutdown, status 1.
rm -rf /run/tembrinvpn && touch /run/tembrinvpn
status=0; timeout 30 "$B/service" >"$WORK/service.log" 2>&1 || status=$?
check "socket server ended: status" "$status" 1
check "socket server ended: log" "$(cut -c21- "$WORK/service.log")" \
  $'socket server ended: listen: mkdir /run/tembrinvpn: not a directory\nservice stopped'
finish
