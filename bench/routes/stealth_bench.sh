#!/usr/bin/env bash
# The Stealth route against VLESS over ordinary TLS, side by side in one
# run: a large download from nginx in `internet` by curl in `client`
# through our engine's SOCKS inbound, once over VLESS on "reality" (our TLS
# 1.3 client) to the REALITY test server and once over VLESS on "tls"
# (OpenSSL's client) to the same test server's ordinary TLS mode (OpenSSL's
# server, the test CA's certificate), on the same host. Runs are
# interleaved (stealth, tls, repeated); medians of throughput and of the
# client's CPU seconds per GiB (utime + stime from /proc), and their ratios.
#
# Usage: bench/routes/stealth_bench.sh [BUILD_DIR] [ROUNDS] [SIZE]   (as root)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build}
rounds=${2:-3}
size=${3:-1G}
export TVPN_BIN=$build/bin
source "$src/testbed/testbed.sh"
source "$src/bench/routes/lib.sh"
tb_init bs
tb_netns
tb_ca
truncate -s "$size" "$TB_DIR/big"
tb_nginx
tb_reality 8443
tb_start tls "$TB_I" "$TVPN_BIN/tests/reality_server" tls --listen "[::]:8445" --cert "$TB_DIR/server.crt" \
  --key "$TB_DIR/server.key" --id "$TB_REALITY_ID"
tb_wait_port "$TB_I" "$TB_SVC_V4" 8445

vless() {  # port, stream settings
  printf '{"protocol":"vless","settings":{"vnext":[{"address":"%s","port":%d,"users":[{"id":"%s","encryption":"none"}]}]},"streamSettings":%s}' \
    "$TB_SVC_V4" "$1" "$TB_REALITY_ID" "$2"
}
socks_doc 23001 "$(vless 8443 "{\"security\":\"reality\",\"realitySettings\":{\"serverName\":\"$TB_HOST\",\"publicKey\":\"$TB_REALITY_PUBLIC\",\"shortId\":\"$TB_REALITY_SHORT_ID\"}}")" \
  >"$TB_DIR/stealth.json"
socks_doc 23002 "$(vless 8445 "{\"security\":\"tls\",\"tlsSettings\":{\"serverName\":\"$TB_HOST\"}}")" >"$TB_DIR/tls.json"
for k in stealth tls; do
  tb_start "$k" "$TB_C" env TEMBRINVPN_CA_FILE="$TB_DIR/ca.crt" "$build/bin/bench/engine_run" "$TB_DIR/$k.json"
done
tb_wait_port "$TB_C" 127.0.0.1 23001
tb_wait_port "$TB_C" 127.0.0.1 23002
declare -A port=([stealth]=23001 [tls]=23002) pid=([stealth]=$(pid_of stealth) [tls]=$(pid_of tls)) speed cpu
for ((r = 0; r < rounds; r++)); do
  for k in stealth tls; do
    read -r s c < <(fetch "${port[$k]}" "${pid[$k]}")
    speed[$k]+="$s " cpu[$k]+="$c "
  done
done
ss=$(median <<<"${speed[stealth]}") st=$(median <<<"${speed[tls]}")
cs=$(median <<<"${cpu[stealth]}") ct=$(median <<<"${cpu[tls]}")
printf '%-10s %10s %12s\n' route "Gb/s" "CPU s/GiB"
printf '%-10s %10s %12s\n' stealth "$(gbit "$ss")" "$cs" tls "$(gbit "$st")" "$ct"
echo "speed: stealth / tls throughput $(ratio "$ss" "$st") (goal >= 0.9)"
echo "cpu: stealth / tls CPU per GiB $(ratio "$cs" "$ct") (goal <= 1.2)"
