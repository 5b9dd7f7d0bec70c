#!/usr/bin/env bash
# The Stealth route against VLESS over ordinary TLS, side by side in one
# run: large downloads from nginx in `internet` by curl in `client` through
# our engine's SOCKS inbound, once over VLESS with the flow
# "xtls-rprx-vision" on "reality" (our TLS 1.3 client) to the REALITY test
# server and once over VLESS on "tls" (OpenSSL's client) to the same test
# server's ordinary TLS mode (OpenSSL's server, the test CA's certificate),
# on the same host. Each route downloads over HTTPS (nginx's TLS 1.3, where
# Vision steps out of the outer TLS) and over plain HTTP (where it stays
# inside). Runs are interleaved; medians of throughput and of the client's
# CPU seconds per GiB (utime + stime from /proc), and their ratios.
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
tb_start tls_server "$TB_I" "$TVPN_BIN/tests/reality_server" tls --listen "[::]:8445" --cert "$TB_DIR/server.crt" \
  --key "$TB_DIR/server.key" --id "$TB_REALITY_ID"
tb_wait_port "$TB_I" "$TB_SVC_V4" 8445

vless() {  # port, flow, stream settings
  printf '{"protocol":"vless","settings":{"vnext":[{"address":"%s","port":%d,"users":[{"id":"%s","encryption":"none","flow":"%s"}]}]},"streamSettings":%s}' \
    "$TB_SVC_V4" "$1" "$TB_REALITY_ID" "$2" "$3"
}
socks_doc 23001 "$(vless 8443 xtls-rprx-vision "{\"security\":\"reality\",\"realitySettings\":{\"serverName\":\"$TB_HOST\",\"publicKey\":\"$TB_REALITY_PUBLIC\",\"shortId\":\"$TB_REALITY_SHORT_ID\"}}")" \
  >"$TB_DIR/stealth.json"
socks_doc 23002 "$(vless 8445 "" "{\"security\":\"tls\",\"tlsSettings\":{\"serverName\":\"$TB_HOST\"}}")" >"$TB_DIR/tls.json"
for k in stealth tls; do
  tb_start "$k" "$TB_C" env TEMBRINVPN_CA_FILE="$TB_DIR/ca.crt" "$build/bin/bench/engine_run" "$TB_DIR/$k.json"
done
tb_wait_port "$TB_C" 127.0.0.1 23001
tb_wait_port "$TB_C" 127.0.0.1 23002
declare -A port=([stealth]=23001 [tls]=23002) pid=([stealth]=$(pid_of stealth) [tls]=$(pid_of tls)) speed cpu
declare -A url=([https]="https://$TB_HOST/big --resolve $TB_HOST:443:$TB_SVC_V4 --cacert $TB_DIR/ca.crt"
  [http]="http://$TB_SVC_V4/big")
for ((r = 0; r < rounds; r++)); do
  for u in https http; do
    for k in stealth tls; do
      # shellcheck disable=SC2086 # the URL and its options are words
      read -r s c < <(fetch "${port[$k]}" "${pid[$k]}" ${url[$u]})
      speed[$k $u]+="$s " cpu[$k $u]+="$c "
    done
  done
done
printf '%-16s %10s %12s\n' route "Gb/s" "CPU s/GiB"
for u in https http; do
  ss=$(median <<<"${speed[stealth $u]}") st=$(median <<<"${speed[tls $u]}")
  cs=$(median <<<"${cpu[stealth $u]}") ct=$(median <<<"${cpu[tls $u]}")
  printf '%-16s %10s %12s\n' "stealth $u" "$(gbit "$ss")" "$cs" "tls $u" "$(gbit "$st")" "$ct"
  echo "$u: speed stealth / tls $(ratio "$ss" "$st") (goal >= 0.9), CPU per GiB $(ratio "$cs" "$ct") (goal <= 1.2)"
done
