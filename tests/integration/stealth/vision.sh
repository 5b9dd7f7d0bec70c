#!/usr/bin/env bash
# The Stealth route with the flow "xtls-rprx-vision" against the REALITY
# test server: curl over HTTPS (nginx's TLS 1.3) both ways through the TUN,
# and a capture of the route's connections and of the server's to nginx
# shows where each stepped out of TLS: from a record boundary on, the
# server's bytes both ways are nginx's TLS records as they are. Plain HTTP
# (not TLS) stays inside the outer TLS after its padding, unseen. UDP as
# the flow allows: DNS goes; UDP to port 443 is blocked under
# "xtls-rprx-vision" and carried under "xtls-rprx-vision-udp443".
set -euo pipefail
source "$TVPN_SRC/testbed/testbed.sh"
tb_init sv
tb_netns
tb_ca
tb_nginx
tb_dns dns "$TB_SVC_V4" --address=/app.test/10.251.0.7
tb_reality 8443
head -c $((4 << 20)) /dev/urandom >"$TB_DIR/big"
head -c $((900 << 10)) /dev/urandom >"$TB_DIR/up"  # under nginx's 1 MiB body limit
# A UDP echo at port 443 of the service address (nginx holds only TCP 443).
tb_start echo443 "$TB_I" python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("'"$TB_SVC_V4"'", 443))
while True:
    data, peer = s.recvfrom(2048)
    s.sendto(data, peer)'

fail=0
ok() { echo "ok $1"; }
bad() { echo "FAIL $1"; fail=1; }
LOG=$TB_DIR/reality8443.log

engine() {  # flow: a TUN engine whose only route is the Stealth route with that flow
  cat >"$TB_DIR/doc.json" <<DOC
{"log":{"loglevel":"warning"},
 "inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"name":"${TB_ID}t","mtu":1500,
   "gateway":["10.111.0.1/30","fd00:6f:1::1/126"],"autoSystemRoutingTable":["0.0.0.0/1","128.0.0.0/1","::/1","8000::/1"]}}],
 "outbounds":[{"protocol":"vless","tag":"proxy","settings":{"vnext":[{"address":"$TB_SVC_V4","port":8443,
   "users":[{"id":"$TB_REALITY_ID","encryption":"none","flow":"$1"}]}]},
   "streamSettings":{"network":"raw","security":"reality","realitySettings":{"serverName":"$TB_HOST",
   "fingerprint":"chrome","publicKey":"$TB_REALITY_PUBLIC","shortId":"$TB_REALITY_SHORT_ID"}}}]}
DOC
  tb_start engine "$TB_C" "$TVPN_BIN/tests/tun_engine" "$TB_DIR/doc.json"
  for _ in $(seq 50); do
    grep -q started "$TB_DIR/engine.log" 2>/dev/null && return 0
    sleep 0.1
  done
  bad "the engine did not start: $(cat "$TB_DIR/engine.log")"
}
udp443() {  # the echo's answer to one datagram, or nothing within 3 s
  tb_client python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(3)
s.sendto(b"quic?", ("'"$TB_SVC_V4"'", 443))
try:
    print(s.recv(2048).decode())
except OSError:
    pass'
}

tb_start outer "$TB_C" tcpdump -i "${TB_ID}c" -U -B 32768 -s 0 -w "$TB_DIR/outer.pcap" tcp port 8443
tb_start inner "$TB_I" tcpdump -i lo -U -B 32768 -s 0 -w "$TB_DIR/inner.pcap" tcp port 443
sleep 1
engine xtls-rprx-vision
curl_tun() { tb_client curl -sS --max-time 20 --cacert "$TB_DIR/ca.crt" "$@"; }

out=$(curl_tun -o "$TB_DIR/got" "https://$TB_HOST/big" 2>&1) && cmp -s "$TB_DIR/big" "$TB_DIR/got" &&
  ok "a 4 MiB download over HTTPS" || bad "download: $out"
out=$(curl_tun -o /dev/null -w '%{http_code}' --data-binary @"$TB_DIR/up" "https://$TB_HOST/generate_204" 2>&1 || true)
[[ $out == 204 ]] && ok "a 900 KiB upload over HTTPS" || bad "upload: $out"
n=$(grep -c "vision: up direct, down direct" "$LOG" || true)
(( n >= 2 )) && ok "both connections stepped out of TLS both ways" || bad "the server's lines: $(cat "$LOG")"

out=$(curl_tun -o "$TB_DIR/got" "http://$TB_HOST/big" 2>&1) && cmp -s "$TB_DIR/big" "$TB_DIR/got" &&
  ok "plain HTTP through the route" || bad "plain HTTP: $out"
grep -q "vision: up ended, down ended" "$LOG" && ok "plain HTTP stayed inside TLS after its padding" ||
  bad "the server's lines: $(cat "$LOG")"

out=$(tb_client dig +short +notcp +time=3 +tries=2 @"$TB_SVC_V4" app.test 2>&1 || true)
[[ $out == 10.251.0.7 ]] && ok "DNS over UDP under xtls-rprx-vision" || bad "dig: $out"
out=$(udp443)
[[ -z $out ]] && ! grep -q "vless: udp $TB_SVC_V4:443" "$LOG" && ok "UDP to port 443 blocked under xtls-rprx-vision" ||
  bad "UDP 443 under xtls-rprx-vision: '$out'"
tb_stop engine
engine xtls-rprx-vision-udp443
out=$(udp443)
[[ $out == "quic?" ]] && grep -q "vless: udp $TB_SVC_V4:443" "$LOG" &&
  ok "UDP to port 443 carried under xtls-rprx-vision-udp443" || bad "UDP 443 under -udp443: '$out'"
tb_stop engine

sleep 0.5
tb_stop outer
tb_stop inner
out=$(python3 "$TVPN_SRC/tests/integration/stealth/vision_wire_check.py" "$TB_DIR/outer.pcap" 8443 "$TB_DIR/inner.pcap" 443 || true)
[[ $out == ok* ]] && ok "the wire: out of TLS at a record boundary both ways, nginx's records as they are ($out)" ||
  bad "the wire: $out"
plain=$(printf 'GET /big HTTP/1.1' | od -An -tx1 | tr -d ' \n')
out=$(python3 "$TVPN_SRC/tests/integration/stealth/wire_check.py" "$TB_DIR/outer.pcap" 8443 "$TB_HOST" "$plain" || true)
[[ $out == ok* ]] && ok "the wire: TLS 1.3 only, no plain HTTP in the clear ($out)" || bad "the wire: $out"
exit $fail
