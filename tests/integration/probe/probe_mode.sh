#!/usr/bin/env bash
# `service probe` against the testbed: freedom and SOCKS routes (with and
# without user/pass) to IPv4, IPv6 and name destinations, a dead route, a
# redirecting check, a configuration that is not an object.
set -euo pipefail
source "$TVPN_SRC/testbed/testbed.sh"
source "$TVPN_SRC/tests/integration/probe/probe_lib.sh"
tb_init pr
tb_netns
tb_ca
tb_nginx
tb_socks 1080
tb_socks 1081 alice s3cret-pass
tb_http_proxy 3128
tb_http_proxy 3129 bob http-pass
tb_dante 1082

service=$TVPN_BIN/service
fail=0
check() {  # name, expected exit status, config, grep patterns...
  local name=$1 want=$2
  printf '%s' "$3" >"$TB_DIR/route.json"
  shift 3
  if probe_run "$name" "$want" "$TB_DIR/route.json" "$CHECK" "$TRACE" "$@"; then echo "ok $name"; fi
}

freedom='{"outbounds":[{"protocol":"freedom","tag":"direct"}]}'
socks='{"outbounds":[{"protocol":"socks","settings":{"servers":[{"address":"check.test","port":1080}]}}]}'
socks_auth='{"outbounds":[{"protocol":"socks","settings":{"servers":[{"address":"10.251.0.1","port":1081,"users":[{"user":"alice","pass":"s3cret-pass"}]}]}}],"routing":{"ignored":true}}'
socks_badauth='{"outbounds":[{"protocol":"socks","settings":{"servers":[{"address":"10.251.0.1","port":1081,"users":[{"user":"alice","pass":"wrong"}]}]}}]}'
http='{"outbounds":[{"protocol":"http","settings":{"servers":[{"address":"check.test","port":3128}]}}]}'
http_auth='{"outbounds":[{"protocol":"http","settings":{"servers":[{"address":"10.251.0.1","port":3129,"users":[{"user":"bob","pass":"http-pass"}]}]}}]}'
http_badauth='{"outbounds":[{"protocol":"http","settings":{"servers":[{"address":"10.251.0.1","port":3129}]}}]}'
dante='{"outbounds":[{"protocol":"socks","settings":{"servers":[{"address":"10.251.0.1","port":1082}]}}]}'
dead='{"outbounds":[{"protocol":"socks","settings":{"servers":[{"address":"10.251.0.1","port":1999}]}}]}'

for target in "$TB_HOST" "$TB_SVC_V4" "[$TB_SVC_V6]"; do
  CHECK="https://$target/generate_204" TRACE="https://$target/cdn-cgi/trace"
  check "freedom to $target" 0 "$freedom" '^generate_204 ok in [0-9]+ ms$' '^RESULT: ip=(10.250.0.1|fd50::1)$' \
    '^RESULT: loc=XX$' '^RESULT: warp=off$'
  check "socks to $target" 0 "$socks" '^generate_204 ok in [0-9]+ ms$' '^RESULT: ip=(10.251.0.1|fd51::1)$'
  check "socks with user to $target" 0 "$socks_auth" '^RESULT: ip=(10.251.0.1|fd51::1)$'
  check "http to $target" 0 "$http" '^RESULT: ip=(10.251.0.1|fd51::1)$'
  check "http with user to $target" 0 "$http_auth" '^RESULT: ip=(10.251.0.1|fd51::1)$'
done

CHECK="https://$TB_HOST/generate_204" TRACE="https://$TB_HOST/cdn-cgi/trace"
start=$(date +%s)
check "dead route" 1 "$dead" 'probe 1 failed: ' 'probe 3 failed: ' '^RESULT: no traffic through route$'
(( $(date +%s) - start <= 20 )) || { echo "FAIL dead route took too long"; fail=1; }
check "wrong password" 1 "$socks_badauth" '^RESULT: no traffic through route$' \
  ' outbound 1: proxy server: socks server: authentication failed$'
check "http without its password" 1 "$http_badauth" '^RESULT: no traffic through route$' \
  ' outbound 1: proxy server: http proxy: HTTP 407$'
check "dante" 0 "$dante" '^RESULT: ip=10.251.0.1$'
CHECK="https://$TB_HOST/redirect"
check "redirect" 1 "$freedom" 'probe 1: HTTP 302$' 'probe 2: HTTP 302$' '^RESULT: no traffic through route$'
CHECK="http://$TB_HOST/generate_204" TRACE="http://$TB_HOST/cdn-cgi/trace"
check "plain http" 0 "$freedom" '^RESULT: ip=(10.250.0.1|fd50::1)$'
# Half-space routes into a dead interface named like our tunnel: the
# engine's own sockets must still leave through the physical interface.
tb_client ip tuntap add tembrinvpn0 mode tun
tb_client ip link set tembrinvpn0 up
for r in 0.0.0.0/1 128.0.0.0/1 ::/1 8000::/1; do tb_client ip route add "$r" dev tembrinvpn0; done
CHECK="https://$TB_HOST/generate_204" TRACE="https://$TB_HOST/cdn-cgi/trace"
check "freedom beside tunnel routes" 0 "$freedom" '^RESULT: ip=(10.250.0.1|fd50::1)$'
check "socks beside tunnel routes" 0 "$socks" '^RESULT: ip=(10.251.0.1|fd51::1)$'
check "array" 1 '[{"outbounds":[]}]' '^config: '
check "bad outbound" 1 '{"outbounds":[{"protocol":"foo"}]}' '^engine config: outbound 1: unknown protocol "foo"$'
out=$("$service" probe) && st=0 || st=$?; [[ $st == 2 && $out == "usage: probe <panel-config.json>" ]] || { echo "FAIL usage"; fail=1; }
exit $fail
