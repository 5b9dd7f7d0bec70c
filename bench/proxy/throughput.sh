#!/usr/bin/env bash
# Engine throughput and memory on the testbed, side by side in one run.
#
# A 1 GiB download from nginx in `internet` to curl in `client`:
#   direct            curl straight to the server
#   engine/freedom    curl -> engine SOCKS inbound -> freedom
#   microsocks        curl -> microsocks (the SOCKS server alone)
#   engine/socks      curl -> engine SOCKS inbound -> socks outbound -> microsocks
# Runs are interleaved (A B C D, repeated) and the medians compared:
# engine/freedom against direct, engine/socks against microsocks alone.
# Then 1,000 short connections through the engine, with its resident
# memory before and after.
#
# Usage: bench/proxy/throughput.sh [BUILD_DIR] [ROUNDS]   (as root)
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build}
rounds=${2:-3}
source "$src/testbed/testbed.sh"
tb_init bp
tb_netns
tb_ca
truncate -s 1G "$TB_DIR/big"
tb_nginx
tb_socks 1080

port_freedom=21080 port_socks=21081
doc() {  # port, outbound json
  printf '{"inbounds":[{"listen":"127.0.0.1","port":%d,"protocol":"socks","settings":{"auth":"noauth","udp":false}}],"outbounds":[%s]}' "$1" "$2"
}
doc $port_freedom '{"protocol":"freedom"}' >"$TB_DIR/freedom.json"
doc $port_socks "{\"protocol\":\"socks\",\"settings\":{\"servers\":[{\"address\":\"$TB_SVC_V4\",\"port\":1080}]}}" >"$TB_DIR/socks.json"
for name in freedom socks; do
  tb_start "engine-$name" "$TB_C" "$build/bin/bench/engine_run" "$TB_DIR/$name.json"
done
tb_wait_port "$TB_C" 127.0.0.1 $port_freedom
tb_wait_port "$TB_C" 127.0.0.1 $port_socks

url=http://$TB_SVC_V4/big
fetch() {  # extra curl arguments; prints bytes per second
  tb_client curl -s -o /dev/null --max-time 120 -w '%{speed_download}' "$@" "$url"
}
declare -A runs
for ((r = 0; r < rounds; r++)); do
  runs[direct]+="$(fetch) "
  runs[engine_freedom]+="$(fetch --socks5-hostname 127.0.0.1:$port_freedom) "
  runs[microsocks]+="$(fetch --socks5-hostname $TB_SVC_V4:1080) "
  runs[engine_socks]+="$(fetch --socks5-hostname 127.0.0.1:$port_socks) "
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
gbit() { awk -v b="$1" 'BEGIN {printf "%.2f", b * 8 / 1e9}'; }
declare -A med
for k in direct engine_freedom microsocks engine_socks; do
  med[$k]=$(median <<<"${runs[$k]}")
  printf '%-16s %6s Gbit/s  (runs: %s)\n' "$k" "$(gbit "${med[$k]}")" "${runs[$k]}"
done
awk -v a="${med[engine_freedom]}" -v b="${med[direct]}" 'BEGIN {printf "ratio engine/freedom : direct     = %.2f\n", a / b}'
awk -v a="${med[engine_socks]}" -v b="${med[microsocks]}" 'BEGIN {printf "ratio engine/socks   : microsocks = %.2f\n", a / b}'

rss() { awk '/^VmRSS/ {print $2}' "/proc/$(pgrep -P "${TB_PIDS[engine-freedom]}" engine_run || echo "${TB_PIDS[engine-freedom]}")/status"; }
short() {  # count
  seq "$1" | tb_client xargs -P 8 -I{} curl -s -o /dev/null --max-time 5 \
    --socks5-hostname 127.0.0.1:$port_freedom "http://$TB_SVC_V4/generate_204"
}
short 100
before=$(rss)
short 1000
after=$(rss)
echo "memory over 1000 short connections: ${before} KiB -> ${after} KiB"
