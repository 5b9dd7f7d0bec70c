#!/usr/bin/env bash
# Proxy routes, our engine against v2ray as the client, side by side in one
# run: a large download from nginx behind a v2ray server in `internet`, by
# curl in `client` through the client's SOCKS inbound, once through our
# engine and once through v2ray's own SOCKS inbound, both with the same
# outbound (the same document's outbound, which both read). Runs are
# interleaved (ours, v2ray's, repeated); medians of throughput and of the
# client's CPU seconds per GiB (utime + stime from /proc), and their ratios.
# Then the CPU our Shadowsocks decryption alone takes per GiB of the
# server's chunks (ss_decrypt), the floor under those routes' CPU.
#
# Usage: bench/routes/routes_bench.sh [BUILD_DIR] [ROUNDS] [SIZE] [ROUTES]   (as root)
# ROUTES: an extended regular expression; only the routes it matches run.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build}
rounds=${2:-3}
size=${3:-1G}
only=${4:-}
source "$src/testbed/testbed.sh"
source "$src/bench/routes/lib.sh"
tb_init br
tb_netns
tb_ca
truncate -s "$size" "$TB_DIR/big"
tb_nginx

ID=6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0
tb_v2ray "$(cat <<CONF
{"log":{"loglevel":"warning","access":"none"},
 "inbounds":[
  {"listen":"$TB_SVC_V4","port":10001,"protocol":"vless","settings":{"clients":[{"id":"$ID"}],"decryption":"none"}},
  {"listen":"$TB_SVC_V4","port":10002,"protocol":"vmess","settings":{"clients":[{"id":"$ID","alterId":0}]}},
  {"listen":"$TB_SVC_V4","port":10003,"protocol":"trojan","settings":{"clients":[{"password":"$ID"}]},"streamSettings":$(tb_v2ray_tls)},
  {"listen":"$TB_SVC_V4","port":10004,"protocol":"shadowsocks","settings":{"method":"aes-128-gcm","password":"$ID"}},
  {"listen":"$TB_SVC_V4","port":10005,"protocol":"shadowsocks","settings":{"method":"chacha20-ietf-poly1305","password":"$ID"}},
  {"listen":"$TB_SVC_V4","port":10006,"protocol":"vless","settings":{"clients":[{"id":"$ID"}],"decryption":"none"},"streamSettings":$(tb_v2ray_tls)}
 ],
 "outbounds":[{"protocol":"freedom"}]}
CONF
)"

# Both clients skip the chain check: v2ray has no TEMBRINVPN_CA_FILE.
tls="\"streamSettings\":{\"security\":\"tls\",\"tlsSettings\":{\"serverName\":\"$TB_HOST\",\"allowInsecure\":true}}"
ss() { printf '{"protocol":"shadowsocks","settings":{"servers":[{"address":"%s","port":%d,"method":"%s","password":"%s"}]}}' "$TB_SVC_V4" "$1" "$2" "$ID"; }
# name | outbound, as both clients read it
rows=(
  "vless tcp|{\"protocol\":\"vless\",\"settings\":{\"vnext\":[{\"address\":\"$TB_SVC_V4\",\"port\":10001,\"users\":[{\"id\":\"$ID\",\"encryption\":\"none\"}]}]}}"
  "vless tls|{\"protocol\":\"vless\",\"settings\":{\"vnext\":[{\"address\":\"$TB_SVC_V4\",\"port\":10006,\"users\":[{\"id\":\"$ID\",\"encryption\":\"none\"}]}]},$tls}"
  "vmess tcp aes-128-gcm|{\"protocol\":\"vmess\",\"settings\":{\"vnext\":[{\"address\":\"$TB_SVC_V4\",\"port\":10002,\"users\":[{\"id\":\"$ID\",\"alterId\":0,\"security\":\"aes-128-gcm\"}]}]}}"
  "trojan tls|{\"protocol\":\"trojan\",\"settings\":{\"servers\":[{\"address\":\"$TB_SVC_V4\",\"port\":10003,\"password\":\"$ID\"}]},$tls}"
  "shadowsocks aes-128-gcm|$(ss 10004 aes-128-gcm)"
  "shadowsocks chacha20-poly1305|$(ss 10005 chacha20-ietf-poly1305)"
)

load() { cut -d' ' -f1 /proc/loadavg; }
printf '%-30s %10s %10s %12s %12s %8s %8s %6s\n' route "ours Gb/s" "v2ray Gb/s" "ours s/GiB" "v2ray s/GiB" "speed" "cpu" "load"
port=22000
declare -A speed cpu
for row in "${rows[@]}"; do
  IFS='|' read -r name outbound <<<"$row"
  [[ $name =~ $only ]] || continue
  ours=$((port += 1)) theirs=$((port += 1))
  socks_doc "$ours" "$outbound" >"$TB_DIR/ours.json"
  socks_doc "$theirs" "$outbound" >"$TB_DIR/theirs.json"
  tb_start ours "$TB_C" "$build/bin/bench/engine_run" "$TB_DIR/ours.json"
  tb_start theirs "$TB_C" v2ray -config "$TB_DIR/theirs.json"
  tb_wait_port "$TB_C" 127.0.0.1 "$ours"
  tb_wait_port "$TB_C" 127.0.0.1 "$theirs"
  ourPid=$(pid_of ours) theirPid=$(pid_of theirs)
  speed=([ours]="" [theirs]="") cpu=([ours]="" [theirs]="")
  for ((r = 0; r < rounds; r++)); do
    read -r s c < <(fetch "$ours" "$ourPid"); speed[ours]+="$s " cpu[ours]+="$c "
    read -r s c < <(fetch "$theirs" "$theirPid"); speed[theirs]+="$s " cpu[theirs]+="$c "
  done
  so=$(median <<<"${speed[ours]}") st=$(median <<<"${speed[theirs]}")
  co=$(median <<<"${cpu[ours]}") ct=$(median <<<"${cpu[theirs]}")
  printf '%-30s %10s %10s %12s %12s %8s %8s %6s\n' "$name" "$(gbit "$so")" "$(gbit "$st")" "$co" "$ct" \
    "$(ratio "$so" "$st")" "$(ratio "$co" "$ct")" "$(load)"
  tb_stop ours
  tb_stop theirs
done
# v2ray's server seals its 2 KiB buffers one by one: 2011 bytes of payload
# per chunk, two AEAD operations each.
for method in aes-128-gcm chacha20-ietf-poly1305; do
  [[ "shadowsocks $method" =~ $only ]] || continue
  echo "shadowsocks $method: our decryption alone of 2011-byte chunks: $("$build/bin/bench/ss_decrypt" "$method" 2011) s/GiB"
done
echo "speed: ours / v2ray's throughput (goal >= 1); cpu: ours / v2ray's CPU seconds per GiB (goal <= 0.5);"
echo "load: the machine's 1-minute load average after the row (other work on the machine skews both clients)"
