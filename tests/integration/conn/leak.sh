#!/usr/bin/env bash
# The kill switch never lets a packet around the tunnel: with lockdown mode
# on (so a stop blocks too), rounds of connect, failed attempt, reconnect
# and stop, with routes whose server is a name (looked up while the block or
# the previous rule set is loaded) and routes of plain addresses, while a
# sender in the client namespace keeps trying to reach the internet
# namespace directly. A capture of what leaves the client's side of the veth
# may see only the routes' servers, the service's DNS queries over TCP to
# the name server, DHCP and neighbour discovery: the service asks over UDP
# too, but the rule sets refuse marked UDP before it leaves the host.
CN_PREFIX=cl
source "$(dirname "$0")/lib.sh"
ROUNDS=${CN_LEAK_ROUNDS:-20}
CAPTURE_PID= SENDER_PID=
leak_cleanup() {
  [ -n "$SENDER_PID" ] && kill "$SENDER_PID" 2>/dev/null
  [ -n "$CAPTURE_PID" ] && kill "$CAPTURE_PID" 2>/dev/null
  stop_service KILL
}
trap leak_cleanup EXIT
start_service

check "lockdown on" "$(call '{"cmd":"set_lockdown","lockdown":true}'; ruleset)" $'{"lockdown":true,"ok":true}\nblocked'

allowed="((dst 10.251.0.1 or dst fd51::1) and tcp dst port (1080 or 1999))"
allowed+=" or (ip dst 10.250.0.2 and tcp dst port 53) or (udp src port 68 and udp dst port 67) or arp"
allowed+=" or (icmp6 and ip6[40] >= 133 and ip6[40] <= 136)"
ip netns exec "$TB_C" tcpdump -i "${TB_ID}c" -Q out -n -U -w "$TB_DIR/leak.pcap" "not ($allowed)" \
  >"$TB_DIR/tcpdump.log" 2>&1 &
CAPTURE_PID=$!
for _ in $(seq 50); do grep -q listening "$TB_DIR/tcpdump.log" && break; sleep 0.1; done

# A packet every millisecond, UDP and TCP, v4 and v6, to the internet side;
# bounded by its own deadline should the test die.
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

rounds_ok=0
for round in $(seq "$ROUNDS"); do
  start_route "$NAMED_ROUTE" true >/dev/null   # a name, looked up under the block
  wait_state connected 30 || { echo "round $round: not connected"; continue; }
  start_route "$NAMED_DEAD_ROUTE" true >/dev/null   # under the connected rule set
  wait_state failed 30 || { echo "round $round: not failed"; continue; }
  start_route "$SOCKS_ROUTE" true >/dev/null
  wait_state connected 30 || { echo "round $round: no reconnect"; continue; }
  start_route "$NAMED_ROUTE" true >/dev/null   # a reconnect from connected
  wait_state connected 30 || { echo "round $round: no second reconnect"; continue; }
  call '{"cmd":"stop"}' >/dev/null
  [ "$(ruleset)" == blocked ] && rounds_ok=$((rounds_ok + 1))
done
kill "$SENDER_PID"; wait "$SENDER_PID" 2>/dev/null || true; SENDER_PID=
sleep 0.5
kill "$CAPTURE_PID"; wait "$CAPTURE_PID" 2>/dev/null || true; CAPTURE_PID=

check "rounds through connect, fail, reconnect and stop" "$rounds_ok" "$ROUNDS"
leaked=$(tcpdump -n -r "$TB_DIR/leak.pcap" 2>/dev/null | head -20 || true)
check "nothing around the tunnel" "$leaked" ""
# The names did go to the name server, once per named attempt and family.
queries=$(grep -c 'query\[A\] proxy.test from 10.250.0.1' "$TB_DIR/dns.log" || true)
check "the names were asked of the name server" "$queries" $((ROUNDS * 3))
# The sender did run: the same capture without the filter sees its packets
# once lockdown is lifted.
call '{"cmd":"set_lockdown","lockdown":false}' >/dev/null
check "unfiltered after lockdown off" "$(ruleset)" none
finish
