#!/usr/bin/env bash
# `service probe` with a WireGuard route against wireguard-go in the testbed:
# the probe's HTTPS request travels the engine's SOCKS inbound, the client
# stack and the tunnel; the trace shows the tunnel address as its source. A
# wrong server key fails the probe cleanly.
set -euo pipefail
umask 077
source "$TVPN_SRC/testbed/testbed.sh"
source "$TVPN_SRC/tests/integration/probe/probe_lib.sh"
tb_init wgp
tb_netns
tb_ca
tb_nginx

tb_wireguard
CLIENT_KEY=$TB_WG_CLIENT_KEY SERVER_PUB=$TB_WG_SERVER_PUB

route() {  # server public key
  printf '{"outbounds":[{"protocol":"wireguard","tag":"wg","settings":{"secretKey":"%s","address":["10.253.0.2/32","fd53::2/128"],"peers":[{"publicKey":"%s","endpoint":"10.250.0.2:51820"}],"mtu":1420}}]}' \
    "$CLIENT_KEY" "$1"
}

fail=0
check() {  # name, expected status, server key, patterns...
  local name=$1 want=$2
  route "$3" >"$TB_DIR/route.json"
  shift 3
  probe_run "$name" "$want" "$TB_DIR/route.json" "https://$TB_HOST/generate_204" "https://$TB_HOST/cdn-cgi/trace" \
    "$@" || return 0
  grep -q "$CLIENT_KEY" <<<"$probe_out" && { echo "FAIL $name: the secret key shows in the output"; fail=1; return; }
  echo "ok $name"
}

check "probe through wireguard" 0 "$SERVER_PUB" '^generate_204 ok in [0-9]+ ms$' '^RESULT: ip=(10.253.0.2|fd53::2)$'
check "wrong server key" 1 "$(wg genkey | wg pubkey)" '^RESULT: no traffic through route$'
exit $fail
