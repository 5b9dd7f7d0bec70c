#!/usr/bin/env bash
# Throughput and latency of the TUN path, measured side by side in one run
# on the testbed (client and internet namespaces, real peers):
#   - iperf3 upload, 1 and 4 streams: direct vs TUN + freedom
#   - an HTTP download through the SOCKS server: SOCKS alone (curl --socks5)
#     vs TUN + socks outbound
#   - 1000 small HTTP requests on new connections: direct vs TUN + freedom,
#     alternating, median and 99th percentile
# Runs are interleaved (A B A B ...) and medians reported, since this
# machine is shared. Usage: bench/tun/tun_bench.sh [rounds] (TVPN_BIN=build/bin)
# With TUN_ENGINE_B=<another build's tun_engine> the iperf3 runs also go
# through that engine in every round, for a side-by-side A/B of two builds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
TVPN_SRC=${TVPN_SRC:-$(cd "$here/../.." && pwd)}
TVPN_BIN=${TVPN_BIN:-$TVPN_SRC/build/bin}
rounds=${1:-3}
seconds=${SECONDS_PER_RUN:-5}
source "$TVPN_SRC/testbed/testbed.sh"
tb_init tb
tb_netns
tb_ca
tb_nginx
tb_socks 1080
truncate -s 2G "$TB_DIR/big"
chmod o+x "$TB_DIR" && chmod o+r "$TB_DIR/big"  # nginx workers read it
tb_start iperf "$TB_I" iperf3 -s -B "$TB_SVC_V4"
tb_wait_port "$TB_I" "$TB_SVC_V4" 5201

engine=$TVPN_BIN/tests/tun_engine
engineB=${TUN_ENGINE_B:-}
document() {  # outbound JSON
  cat <<DOC
{"log":{"loglevel":"warning","access":"none"},
 "inbounds":[{"tag":"tun-in","protocol":"tun",
   "settings":{"name":"${TB_ID}t","mtu":1500,"gateway":["10.111.0.1/30","fd00:6f:1::1/126"],
     "autoSystemRoutingTable":["0.0.0.0/1","128.0.0.0/1","::/1","8000::/1"]},
   "sniffing":{"enabled":true,"destOverride":["http","tls","quic"]}}],
 "outbounds":[$1,{"tag":"BLOCK","protocol":"blackhole"}],
 "routing":{"domainStrategy":"AsIs","rules":[{"type":"field","ip":["10.111.0.0/30","fd00:6f:1::/126"],"outboundTag":"BLOCK"}]}}
DOC
}
freedom='{"tag":"direct","protocol":"freedom"}'
socks='{"tag":"proxy","protocol":"socks","settings":{"servers":[{"address":"10.251.0.1","port":1080}]}}'

engine_on() {  # outbound JSON [engine binary]
  document "$1" >"$TB_DIR/doc.json"
  tb_start engine "$TB_C" "${2:-$engine}" "$TB_DIR/doc.json"
  local i
  for i in $(seq 50); do grep -q started "$TB_DIR/engine.log" 2>/dev/null && return; sleep 0.1; done
  cat "$TB_DIR/engine.log"; exit 1
}
engine_off() {  # a dead engine would have let the runs go around the TUN
  kill -0 "${TB_PIDS[engine]}" 2>/dev/null || { echo "the engine died:"; cat "$TB_DIR/engine.log"; exit 1; }
  tb_stop engine
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/${TB_PIDS[engine]}/stat"; }  # all its threads

iperf() {  # streams -> Gbit/s; 0 for a run that hung (iperf3 -P now and then does)
  local out
  out=$(timeout $((seconds + 20)) ip netns exec "$TB_C" iperf3 -c "$TB_SVC_V4" -t "$seconds" -P "$1" -J) || { echo 0; return; }
  python3 -c 'import json,sys; print("%.2f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 1e9))' <<<"$out"
}
download() {  # curl arguments -> Gbit/s
  tb_client curl -s -o /dev/null --max-time "$seconds" -w '%{speed_download}' "$@" "http://$TB_SVC_V4/big" |
    awk '{printf "%.2f", $1 * 8 / 1e9}' || true
}
latency() {  # -> "direct-median direct-p99 tun-median tun-p99 added-connect added-first-byte" in ms
  # 1000 requests on new connections each way, alternating one by one while
  # the engine runs: the direct ones bind to the veth as the engine's own
  # sockets do and so go around the TUN. Both see the same load of this
  # shared machine; runs minutes apart (or right after the bulk runs)
  # compared the machine's load more than the engine.
  tb_client python3 - "$TB_SVC_V4" "${TB_ID}c" <<'PY'
import socket, statistics, sys, time
addr, dev = sys.argv[1], sys.argv[2].encode()
req = b"GET /generate_204 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
runs = {True: [], False: []}
for i in range(2000):
    tun = i % 2 == 1
    t0 = time.perf_counter()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if not tun:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, dev)
    s.connect((addr, 80))
    t1 = time.perf_counter()
    s.sendall(req)
    s.recv(4096)
    t2 = time.perf_counter()
    while s.recv(4096):
        pass
    s.close()
    runs[tun].append(((time.perf_counter() - t0) * 1000, (t1 - t0) * 1000, (t2 - t1) * 1000))
def total(r, q):
    return sorted(x[0] for x in r)[int(q * len(r))]
def part(i):
    return statistics.median(x[i] for x in runs[True]) - statistics.median(x[i] for x in runs[False])
d, t = runs[False], runs[True]
print("%.3f %.3f %.3f %.3f %.3f %.3f" % (total(d, 0.5), total(d, 0.99), total(t, 0.5), total(t, 0.99), part(1), part(2)))
PY
}

declare -A results
add() { results[$1]="${results[$1]:-} $2"; }
median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
tun_iperf() {  # result suffix, engine binary
  engine_on "$freedom" "$2"
  local t0 s0 t1 s1
  t0=$(cpu_ticks); s0=$(date +%s%N)
  add "tun1$1" "$(iperf 1)"
  t1=$(cpu_ticks); s1=$(date +%s%N)
  add "tunCpu$1" "$(awk -v t="$((t1 - t0))" -v s="$((s1 - s0))" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.0f", 100 * t / hz / (s / 1e9)}')"
  add "tun4$1" "$(iperf 4)"
  engine_off
}

for r in $(seq "$rounds"); do
  echo "round $r/$rounds" >&2
  add direct1 "$(iperf 1)"
  add direct4 "$(iperf 4)"
  add socksAlone "$(download --socks5 "$TB_SVC_V4:1080")"

  # With a second engine, the two take turns at going first.
  [[ -n $engineB && $((r % 2)) == 0 ]] && tun_iperf B "$engineB"
  tun_iperf "" "$engine"
  [[ -n $engineB && $((r % 2)) == 1 ]] && tun_iperf B "$engineB"

  engine_on "$freedom"  # an engine of its own, away from the bulk runs
  read -r dm dp tm tp ac af <<<"$(latency)"
  add directLatMed "$dm"; add directLatP99 "$dp"; add tunLatMed "$tm"; add tunLatP99 "$tp"
  add addedConnect "$ac"; add addedFirstByte "$af"
  engine_off

  engine_on "$socks"
  add tunSocks "$(download)"
  engine_off
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
d1=$(median "${results[direct1]}") t1=$(median "${results[tun1]}")
d4=$(median "${results[direct4]}") t4=$(median "${results[tun4]}")
sa=$(median "${results[socksAlone]}") ts=$(median "${results[tunSocks]}")
dm=$(median "${results[directLatMed]}") tm=$(median "${results[tunLatMed]}")
dp=$(median "${results[directLatP99]}") tp=$(median "${results[tunLatP99]}")
printf '%-40s %10s %10s %8s\n' "medians of $rounds interleaved runs" "baseline" "TUN" "ratio"
printf '%-40s %10s %10s %8s\n' "iperf3 1 stream, Gbit/s (direct)" "$d1" "$t1" "$(ratio "$t1" "$d1")"
printf '%-40s %10s %10s %8s\n' "iperf3 4 streams, Gbit/s (direct)" "$d4" "$t4" "$(ratio "$t4" "$d4")"
printf '%-40s %10s %10s %8s\n' "HTTP download, Gbit/s (SOCKS alone)" "$sa" "$ts" "$(ratio "$ts" "$sa")"
printf '%-40s %10s %10s %8s\n' "request round trip median, ms (direct)" "$dm" "$tm" \
  "+$(awk -v a="$tm" -v b="$dm" 'BEGIN {printf "%.3f", a - b}')"
printf '%-40s %10s %10s %8s\n' "request round trip p99, ms (direct)" "$dp" "$tp" \
  "+$(awk -v a="$tp" -v b="$dp" 'BEGIN {printf "%.3f", a - b}')"
printf '%-40s %10s %10s\n' "added to connect / to first byte, ms" "$(median "${results[addedConnect]}")" \
  "$(median "${results[addedFirstByte]}")"
printf '%-40s %10s\n' "engine CPU during 1 stream, % of a core" "$(median "${results[tunCpu]}")"
if [[ -n $engineB ]]; then
  b1=$(median "${results[tun1B]}") b4=$(median "${results[tun4B]}")
  echo "engine B: $engineB"
  printf '%-40s %10s %10s %8s\n' "iperf3 1 stream, Gbit/s (direct), B" "$d1" "$b1" "$(ratio "$b1" "$d1")"
  printf '%-40s %10s %10s %8s\n' "iperf3 4 streams, Gbit/s (direct), B" "$d4" "$b4" "$(ratio "$b4" "$d4")"
  printf '%-40s %10s\n' "engine B CPU during 1 stream, % of a core" "$(median "${results[tunCpuB]}")"
fi
