#!/usr/bin/env bash
# The packet path: the engine's TUN with the "wireguard" outbound against
# wireguard-go in the testbed's internet namespace. TCP, UDP and ICMP over
# IPv4 and IPv6 reach the server's side from the tunnel address; SYNs leave
# with their MSS clamped to the tunnel MTU; a packet too big for the tunnel
# gets "fragmentation needed"; a destination outside the peer's allowed IPs
# gets "host unreachable"; the SOCKS inbound's client-stack connections
# share the tunnel address with the TUN's flows.
set -euo pipefail
source "$TVPN_SRC/testbed/testbed.sh"
tb_init wgt
tb_netns
tb_ca
tb_nginx
head -c 3000000 /dev/urandom >"$TB_DIR/big"
tb_wireguard
tb_start echo "$TB_I" "$TVPN_BIN/tests/wg_driver" echo 5353
tb_start syns "$TB_I" tcpdump -i "$TB_WG_DEV" -n -l tcp
for _ in $(seq 50); do grep -q listening "$TB_DIR/syns.log" && break; sleep 0.1; done

cat >"$TB_DIR/doc.json" <<DOC
{"log":{"loglevel":"info","access":"none"},
 "inbounds":[{"tag":"tun-in","protocol":"tun",
   "settings":{"name":"${TB_ID}t","mtu":1500,"gateway":["10.111.0.1/30","fd00:6f:1::1/126"],
     "autoSystemRoutingTable":["$TB_SVC_V4/32","$TB_SVC_V6/128","10.249.0.1/32"]}},
   {"tag":"socks-in","listen":"127.0.0.1","port":1081,"protocol":"socks","settings":{"auth":"noauth","udp":false}}],
 "outbounds":[{"tag":"wg","protocol":"wireguard","settings":{"secretKey":"$TB_WG_CLIENT_KEY",
   "address":["10.253.0.2/32","fd53::2/128"],"mtu":1420,"noKernelTun":true,
   "peers":[{"publicKey":"$TB_WG_SERVER_PUB","endpoint":"10.250.0.2:51820","allowedIPs":["10.251.0.0/24","10.253.0.0/24","fd51::/64","fd53::/64"]}]}},
   {"tag":"BLOCK","protocol":"blackhole"}],
 "routing":{"domainStrategy":"AsIs","rules":[{"type":"field","ip":["10.111.0.0/30","fd00:6f:1::/126"],"outboundTag":"BLOCK"}]}}
DOC
tb_start engine "$TB_C" "$TVPN_BIN/tests/tun_engine" "$TB_DIR/doc.json"
for _ in $(seq 50); do grep -q started "$TB_DIR/engine.log" 2>/dev/null && break; sleep 0.1; done

fail=0
check() {  # name, got, want
  if [[ $2 == "$3" ]]; then echo "ok   $1"; else echo "FAIL $1"; echo "  got:  $2"; echo "  want: $3"; fail=1; fi
}
c() { tb_client timeout 20 "$@"; }
trace() { c curl -sS --max-time 10 --cacert "$TB_DIR/ca.crt" "$@" 2>&1 | sed -n 's/^ip=//p'; }

check "TCP over IPv4 from the tunnel address" "$(trace "https://$TB_SVC_V4/cdn-cgi/trace")" 10.253.0.2
check "TCP over IPv6 from the tunnel address" "$(trace "https://[$TB_SVC_V6]/cdn-cgi/trace")" fd53::2
check "3 MB download intact" "$(c curl -sS --max-time 15 "http://$TB_SVC_V4/big" | sha256sum)" "$(sha256sum <"$TB_DIR/big")"
check "UDP over IPv4" "$(c "$TVPN_BIN/tests/wg_driver" udp-ping "$TB_SVC_V4" 5353 5 >/dev/null && echo answered)" answered
check "UDP over IPv6" "$(c "$TVPN_BIN/tests/wg_driver" udp-ping "$TB_SVC_V6" 5353 5 >/dev/null && echo answered)" answered
check "ICMP echo over IPv4" "$(c ping -c 2 -W 5 "$TB_SVC_V4" >/dev/null && echo answered)" answered
check "ICMP echo over IPv6" "$(c ping -6 -c 2 -W 5 "$TB_SVC_V6" >/dev/null && echo answered)" answered
check "SOCKS inbound through the client stack" \
  "$(trace --socks5 127.0.0.1:1081 "https://$TB_SVC_V4/cdn-cgi/trace")" 10.253.0.2
check "TUN and client stack at once" "$(
  c curl -sS --max-time 15 -o /dev/null "http://$TB_SVC_V4/big" &
  trace --socks5 127.0.0.1:1081 "https://$TB_SVC_V4/cdn-cgi/trace"; wait)" 10.253.0.2

mss=$(grep 'Flags \[S\],' "$TB_DIR/syns.log" | grep -o 'mss [0-9]*' | sort -u | tr '\n' ' ')
check "SYNs leave with the MSS clamped" "$mss" "mss 1360 mss 1380 "
too_big=$(c ping -c 1 -W 5 -M do -s 1420 "$TB_SVC_V4" 2>&1 || true)
check "too big for the tunnel" "$(grep -o 'mtu = 1420' <<<"$too_big" | head -1)" "mtu = 1420"
outside=$(c ping -c 1 -W 5 10.249.0.1 2>&1 || true)
check "outside the allowed IPs" "$(grep -o 'Destination Host Unreachable' <<<"$outside" | head -1)" \
  "Destination Host Unreachable"

[[ $fail -eq 0 ]] || { echo "--- engine"; cat "$TB_DIR/engine.log"; exit 1; }
