# shellcheck shell=bash
# Shared by the connection tests: the testbed (client and internet
# namespaces, nginx, a SOCKS server, a DNS server that knows the SOCKS
# server as proxy.test) and the real service as root in the client
# namespace, with its own /run, /var/lib and /etc/resolv.conf.
#
# The script runs twice: the outer run builds the testbed in the host's mount
# namespace (so its clean-up can delete the namespaces there), the inner run
# (the test body) gets a private mount namespace for the service's folders.
set -euo pipefail
source "$TVPN_SRC/testbed/testbed.sh"
B=${TVPN_BIN:?TVPN_BIN is the build bin folder}

if [ -z "${CN_INNER:-}" ]; then
  tb_init "${CN_PREFIX:-cn}"
  tb_netns
  [ -n "${CN_GUEST:-}" ] && tb_guest
  tb_ca
  tb_nginx
  tb_socks 1080
  # The client's name server: proxy.test is in no hosts file, so only DNS
  # knows it. Over UDP and TCP; every query logged.
  tb_dns dns 10.250.0.2 --host-record="proxy.test,$TB_SVC_V4,$TB_SVC_V6" --log-queries --log-facility=-
  printf '# the host'"'"'s own\nnameserver 10.250.0.2\noptions edns0\n' >"$TB_DIR/resolv.conf"
  mkdir -p "$TB_DIR/run" "$TB_DIR/varlib"
  status=0
  CN_INNER=1 TB_ID=$TB_ID TB_C=$TB_C TB_I=$TB_I TB_G=$TB_G TB_DIR=$TB_DIR \
    unshare -m --propagation private bash "$0" "$@" || status=$?
  exit "$status"
fi

# Inner run: the namespaces stay reachable under /run/netns, everything
# else of /run and /var/lib is the test's own.
mkdir -p "$TB_DIR/hostnetns"
mount --rbind /run/netns "$TB_DIR/hostnetns"
mount -t tmpfs tmpfs /run
mkdir -p /run/netns
mount --rbind "$TB_DIR/hostnetns" /run/netns
mount --bind "$TB_DIR/varlib" /var/lib
mount --bind "$TB_DIR/resolv.conf" /etc/resolv.conf
declare -gA TB_PIDS=()
STATE=/var/lib/tembrinvpn
SOCKS_ROUTE='{"outbounds":[{"protocol":"socks","tag":"proxy","settings":{"servers":[{"address":"10.251.0.1","port":1080}]}}]}'
DEAD_ROUTE='{"outbounds":[{"protocol":"socks","tag":"proxy","settings":{"servers":[{"address":"10.251.0.1","port":1999}]}}]}'
NAMED_ROUTE=${SOCKS_ROUTE/10.251.0.1/proxy.test}
NAMED_DEAD_ROUTE=${DEAD_ROUTE/10.251.0.1/proxy.test}
ORIGINAL_RESOLV=$(cat /etc/resolv.conf)

failures=0
check() {  # name, got, want
  if [ "$2" == "$3" ]; then echo "ok   $1"; else
    echo "FAIL $1"; echo "  got:  $2"; echo "  want: $3"; failures=$((failures + 1)); fi
}
finish() {
  stop_service TERM
  if [ "$failures" -ne 0 ]; then echo "--- service log"; cat "$TB_DIR/service.log"; exit 1; fi
}

SERVICE_PID=
start_service() {
  ip netns exec "$TB_C" env TEMBRINVPN_CA_FILE="$TB_DIR/ca.crt" \
    TEMBRINVPN_CHECK_URL="https://check.test/generate_204" ${CN_ENV:-} \
    "$B/service" run >>"$TB_DIR/service.log" 2>&1 &
  SERVICE_PID=$!
  local i
  for i in $(seq 100); do
    [ -S /run/tembrinvpn/service.sock ] && call '{"cmd":"version"}' >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "service did not start:"; cat "$TB_DIR/service.log"; exit 1
}
stop_service() {  # signal; a service that does not stop within 30 s is a failure
  [ -z "$SERVICE_PID" ] && return 0
  kill -"$1" "$SERVICE_PID" 2>/dev/null || true
  wait_exit "$SERVICE_PID" 30 "$TB_DIR/service.log" || failures=$((failures + 1))
  wait "$SERVICE_PID" 2>/dev/null || true
  SERVICE_PID=
}

call() { "$B/service" call "$1"; }
state_of() {
  local reply
  reply=$(call '{"cmd":"state"}')
  [[ $reply =~ \"state\":\"([a-z]+)\" ]] && echo "${BASH_REMATCH[1]}"
}
# Waits up to $2 seconds (default 30) until "state" is $1.
wait_state() {
  local want=$1 limit=${2:-30} i
  for i in $(seq $((limit * 10))); do
    [ "$(state_of)" == "$want" ] && return 0
    sleep 0.1
  done
  return 1
}
start_route() {  # config, killswitch true|false; the route's text is $ROUTE_TEXT, "Socks" when unset
  python3 -c 'import json,sys; print(json.dumps({"cmd":"start","config":sys.argv[1],"label":"Germany","country":"de","route":sys.argv[3],"address":"10.251.0.1","killswitch":sys.argv[2]=="true"}))' "$1" "$2" "${ROUTE_TEXT:-Socks}" >"$TB_DIR/req"
  call "$(cat "$TB_DIR/req")"
}
field() {  # key: from the state object
  call '{"cmd":"state"}' | python3 -c 'import json,sys; v=json.load(sys.stdin).get(sys.argv[1]); print(json.dumps(v))' "$1"
}
table() { ip netns exec "$TB_C" nft list table inet tembrinvpn >/dev/null 2>&1 && echo present || echo absent; }
# Which rule set is loaded: connected, blocked or none.
ruleset() {
  local t
  t=$(ip netns exec "$TB_C" nft list table inet tembrinvpn 2>/dev/null) || { echo none; return; }
  if grep -q 'oifname "tembrinvpn0"' <<<"$t"; then echo connected; else echo blocked; fi
}
# Which way a request from the client (or from namespace $1) takes, from
# the address the trace page saw: "route" (the SOCKS server's), "direct"
# (the sender's own) or "refused" when no answer came.
trace_ip() {
  local ip
  ip=$(ip netns exec "${1:-$TB_C}" curl -4 -sS --max-time 5 --cacert "$TB_DIR/ca.crt" https://check.test/cdn-cgi/trace \
    2>/dev/null | sed -n 's/^ip=//p')
  case $ip in
    10.251.0.1 | fd51::1) echo route ;;
    10.250.0.1 | fd50::1 | 10.254.0.2) echo direct ;;
    *) echo refused ;;
  esac
}

# What may leave the client's side of the veth while the kill switch or the
# block holds: the routes' servers, the service's DNS queries over TCP to
# the name server, DHCP and neighbour discovery (pcap filter syntax).
ALLOWED_OUT="((dst 10.251.0.1 or dst fd51::1) and tcp dst port (1080 or 1999))"
ALLOWED_OUT+=" or (ip dst 10.250.0.2 and tcp dst port 53) or (udp src port 68 and udp dst port 67) or arp"
ALLOWED_OUT+=" or (icmp6 and ip6[40] >= 133 and ip6[40] <= 136)"
CAPTURE_PID= SENDER_PID=
# Captures what leaves the client's side of the veth, except ALLOWED_OUT
# (or what the pcap filter $2 keeps, everything when it is empty), into
# $TB_DIR/$1.pcap until capture_stop.
capture_start() {
  local filter=("not ($ALLOWED_OUT)")
  [[ $# -gt 1 ]] && filter=(${2:+"$2"})
  ip netns exec "$TB_C" tcpdump -i "${TB_ID}c" -Q out -n -U --immediate-mode -w "$TB_DIR/$1.pcap" \
    "${filter[@]}" >"$TB_DIR/$1.tcpdump.log" 2>&1 &
  CAPTURE_PID=$!
  for _ in $(seq 50); do grep -q listening "$TB_DIR/$1.tcpdump.log" && break; sleep 0.1; done
}
capture_stop() {
  sleep 0.5
  kill "$CAPTURE_PID"; wait "$CAPTURE_PID" 2>/dev/null || true; CAPTURE_PID=
}
captured() { tcpdump -n -r "$TB_DIR/$1.pcap" 2>/dev/null | head -20 || true; }  # name: the first packets
# A packet every millisecond, UDP and TCP, v4 and v6, from the client to the
# internet side, until sender_stop; bounded by its own deadline should the
# test die.
sender_start() {
  ip netns exec "$TB_C" python3 - <<'PY' &
import socket, time
end = time.time() + 280
targets = [(socket.AF_INET, "10.250.0.2"), (socket.AF_INET6, "fd50::2")]
while time.time() < end:
    for family, host in targets:
        for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
            s = socket.socket(family, kind)
            s.setblocking(False)
            try:
                if kind == socket.SOCK_DGRAM: s.sendto(b"x", (host, 53))
                else: s.connect_ex((host, 443))
            except OSError: pass
            s.close()
    time.sleep(0.001)
PY
  SENDER_PID=$!
}
sender_stop() { kill "$SENDER_PID"; wait "$SENDER_PID" 2>/dev/null || true; SENDER_PID=; }
# A route through the service with the kill switch, as a user has it: NAME,
# the panel configuration ROUTE, the pcap filter SERVER of its server's
# traffic, and a SECRET that must stay out of the log (optional). It
# connects; TCP and DNS over UDP from the client go through it; the client's
# veth carries the server's traffic and nothing else that leaves the link;
# "stop" disconnects and removes the table. While connected it runs the
# command $ON_CONNECTED with NAME, when set.
route_on_the_wire() {  # name, route, server, [secret]
  local name=$1 server=$3
  capture_start "$name" ""
  check "$name: start" "$(start_route "$2" true)" '{"ok":true}'
  wait_state connected 30 || true
  check "$name: connected" "$(state_of)" connected
  check "$name: connected rule set" "$(ruleset)" connected
  check "$name: TCP through the route" "$(trace_ip)" route
  check "$name: DNS over UDP through the route" \
    "$(ip netns exec "$TB_C" dig +short +notcp +time=3 +tries=2 @"$TB_SVC_V4" app.test 2>&1)" 10.251.0.7
  [[ -z ${ON_CONNECTED:-} ]] || "$ON_CONNECTED" "$name"
  capture_stop
  check "$name: the server on the wire" "$(( $(tcpdump -n -r "$TB_DIR/$name.pcap" "$server" 2>/dev/null | wc -l) > 0 ))" 1
  # Besides the server only what never leaves the link may: ARP,
  # neighbour discovery, link-scope multicast.
  check "$name: nothing else on the wire" "$(tcpdump -n -r "$TB_DIR/$name.pcap" "not ($server) and not arp and not
    (icmp6 and ip6[40] >= 133 and ip6[40] <= 136) and not ip6 dst net ff02::/16" 2>/dev/null | head -5 || true)" ""
  check "$name: stop" "$(call '{"cmd":"stop"}')" '{"ok":true}'
  check "$name: disconnected" "$(state_of)" disconnected
  check "$name: table removed" "$(table)" absent
  [[ -z ${4:-} ]] || check "$name: the secret stays out of the log" "$(grep -c -- "$4" "$TB_DIR/service.log")" 0
  # The route's connections close in their own time; the next capture is
  # for the next route only.
  for _ in $(seq 50); do
    [[ -z $(ip netns exec "$TB_C" ss -Htn exclude time-wait dst "$TB_SVC_V4") ]] && break
    sleep 0.1
  done
}
# For an EXIT trap: the sender, the capture and the service go, whatever
# state the test died in.
traffic_cleanup() {
  [ -n "$SENDER_PID" ] && kill "$SENDER_PID" 2>/dev/null
  [ -n "$CAPTURE_PID" ] && kill "$CAPTURE_PID" 2>/dev/null
  stop_service KILL
}
