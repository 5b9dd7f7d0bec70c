#!/usr/bin/env bash
# The Stealth route (VLESS over "reality") against the REALITY test server,
# whose real site is nginx: with the right key and short id the probe goes
# through with every fingerprint (the trace shows the server's address),
# and so do TCP (curl) and UDP (a DNS query) through the TUN; a wrong
# public key, an unknown short id and a stale time stamp each meet nginx's
# certificate, send no VLESS byte (nginx logs only the one browser-like
# GET, over HTTP/1.1 or HTTP/2), fail with one line and show no key; a
# prober (curl, openssl s_client) gets the real site; a capture of it all
# shows only TLS 1.3 to the server, the real name as SNI and no user id or
# short id in the clear.
set -euo pipefail
source "$TVPN_SRC/testbed/testbed.sh"
tb_init st
tb_netns
tb_ca
tb_nginx
tb_dns dns "$TB_SVC_V4" --address=/app.test/10.251.0.7
tb_reality 8443
# Its clock ten minutes ahead: our time stamps are stale to it.
tb_reality 8444 --clock-skew 600
# Its real site speaks HTTP/2.
tb_reality 8446 --fallback "$TB_SVC_V4:4443"
WRONG_KEY=$("$TVPN_BIN/tests/reality_server" keys | sed -n 's/^public //p')

fail=0
ok() { echo "ok $1"; }
bad() { echo "FAIL $1"; fail=1; }
from_server() { grep -qxE "(RESULT: )?ip=($TB_SVC_V4|$TB_SVC_V6)" <<<"$1"; }

route() {  # port public-key short-id [spiderX [fingerprint]]
  printf '{"protocol":"vless","tag":"proxy","settings":{"vnext":[{"address":"%s","port":%s,"users":[{"id":"%s","encryption":"none","flow":""}]}]},"streamSettings":{"network":"raw","security":"reality","realitySettings":{"serverName":"%s","fingerprint":"%s","publicKey":"%s","shortId":"%s","spiderX":"%s"}}}' \
    "$TB_SVC_V4" "$1" "$TB_REALITY_ID" "$TB_HOST" "${5:-chrome}" "$2" "$3" "${4:-/}"
}
probe() {  # outbound: the probe's output; its status
  printf '{"outbounds":[%s]}' "$1" >"$TB_DIR/route.json"
  tb_client env TEMBRINVPN_CA_FILE="$TB_DIR/ca.crt" TEMBRINVPN_CHECK_URL="https://$TB_HOST/generate_204" \
    TEMBRINVPN_TRACE_URL="https://$TB_HOST/cdn-cgi/trace" timeout 40 "$TVPN_BIN/service" probe "$TB_DIR/route.json"
}

tb_start capture "$TB_C" tcpdump -i "${TB_ID}c" -U -B 32768 -s 0 -w "$TB_DIR/wire.pcap" tcp port 8443 or tcp port 8444
sleep 1
GOOD=$(route 8443 "$TB_REALITY_PUBLIC" "$TB_REALITY_SHORT_ID")

out=$(probe "$GOOD" 2>&1) && from_server "$(grep RESULT: <<<"$out")" && ok "probe through the route" ||
  bad "probe: $out"
# Every browser's hello carries the proof the server reads.
for f in firefox safari ios android edge random randomized; do
  out=$(probe "$(route 8443 "$TB_REALITY_PUBLIC" "$TB_REALITY_SHORT_ID" / "$f")" 2>&1) &&
    from_server "$(grep RESULT: <<<"$out")" && ok "probe with fingerprint $f" || bad "probe with fingerprint $f: $out"
done

cat >"$TB_DIR/doc.json" <<DOC
{"log":{"loglevel":"warning"},
 "inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"name":"${TB_ID}t","mtu":1500,
   "gateway":["10.111.0.1/30","fd00:6f:1::1/126"],"autoSystemRoutingTable":["0.0.0.0/1","128.0.0.0/1","::/1","8000::/1"]}}],
 "outbounds":[$GOOD]}
DOC
tb_start engine "$TB_C" "$TVPN_BIN/tests/tun_engine" "$TB_DIR/doc.json"
for _ in $(seq 50); do
  grep -q started "$TB_DIR/engine.log" 2>/dev/null && break
  sleep 0.1
done
out=$(tb_client curl -sS --max-time 10 --cacert "$TB_DIR/ca.crt" "https://$TB_HOST/cdn-cgi/trace" 2>&1 || true)
from_server "$(grep ip= <<<"$out")" && ok "curl through the TUN came from the server" || bad "curl: $out"
out=$(tb_client dig +short +notcp +time=3 +tries=2 @"$TB_SVC_V4" app.test 2>&1 || true)
[[ $out == 10.251.0.7 ]] && ok "DNS through the TUN" || bad "dig: $out"
grep -q "proved: vless: udp $TB_SVC_V4:53" "$TB_DIR/reality8443.log" && ok "the query reached the server as UDP over VLESS" ||
  bad "the server carried no UDP: $(cat "$TB_DIR/reality8443.log")"
tb_stop engine

# name | port | public key | short id | HTTP version of the real site:
# each case has one of them not the server's.
cases=(
  "a wrong public key|8443|$WRONG_KEY|$TB_REALITY_SHORT_ID|1.1"
  "an unknown short id|8443|$TB_REALITY_PUBLIC|00112233|1.1"
  "a stale time stamp|8444|$TB_REALITY_PUBLIC|$TB_REALITY_SHORT_ID|1.1"
  "a wrong public key, the real site on HTTP/2|8446|$WRONG_KEY|$TB_REALITY_SHORT_ID|2.0"
)
ACCESS=$TB_DIR/nginx/logs/access.log
for c in "${cases[@]}"; do
  IFS='|' read -r name port key short http <<<"$c"
  spider="/spider-$port-$short"
  before=$(wc -l <"$ACCESS")
  status=0
  out=$(probe "$(route "$port" "$key" "$short" "$spider")" 2>&1) || status=$?
  lines=$(grep -c "answered as the real site" <<<"$out" || true)
  if [[ $status == 1 && $lines == 1 ]] && grep -qx "RESULT: no traffic through route" <<<"$out" &&
     ! grep -q -e "$key" -e "$short" <<<"$out"; then
    ok "$name: fails with one line, no key shown"
  else
    bad "$name (exit $status, $lines lines): $out"
  fi
  # The real site saw the browser-like request and nothing else.
  for _ in $(seq 50); do
    seen=$(tail -n +"$((before + 1))" "$ACCESS")
    grep -q "GET $spider" <<<"$seen" && break
    sleep 0.1
  done
  if grep -q "\"GET $spider HTTP/$http\" 404 .*Mozilla/5.0" <<<"$seen" && ! grep -v "GET $spider HTTP/$http" <<<"$seen" | grep -q .; then
    ok "$name: the real site got only the GET of spiderX"
  else
    bad "$name: the real site saw: $seen"
  fi
done
grep -q "to the real site: the session id does not open" "$TB_DIR/reality8443.log" &&
  grep -q "to the real site: unknown short id" "$TB_DIR/reality8443.log" &&
  grep -q "to the real site: stale time stamp" "$TB_DIR/reality8444.log" && ok "the server saw why for each" ||
  bad "the server's reasons: $(cat "$TB_DIR"/reality844*.log)"

# Probers get the real site, with its certificate.
out=$(tb_client curl -sS -o /dev/null -w '%{http_code}' --max-time 5 --cacert "$TB_DIR/ca.crt" "https://$TB_HOST:8443/generate_204" 2>&1 || true)
[[ $out == 204 ]] && ok "curl gets the real site" || bad "curl prober: $out"
out=$(tb_client timeout 5 openssl s_client -connect "$TB_SVC_V4:8443" -servername "$TB_HOST" -CAfile "$TB_DIR/ca.crt" </dev/null 2>&1 || true)
grep -q "issuer=CN = Test CA" <<<"$out" && grep -q "Verify return code: 0 (ok)" <<<"$out" &&
  ok "openssl s_client sees the real site's certificate" || bad "s_client: $out"

sleep 0.5
tb_stop capture
id_hex=${TB_REALITY_ID//-/}
out=$(python3 "$TVPN_SRC/tests/integration/stealth/wire_check.py" "$TB_DIR/wire.pcap" 8443 "$TB_HOST" "$id_hex" "$TB_REALITY_SHORT_ID" 2>&1 || true)
[[ $out =~ ^ok\ [0-9]+$ ]] && (( ${out#ok } >= 5 )) && ok "the wire: TLS 1.3 only, SNI $TB_HOST, no id in the clear ($out)" ||
  bad "the wire: $out"
exit $fail
