#!/usr/bin/env bash
# Throughput and latency of the TUN path, measured side by side in one run
# on the testbed (client and internet namespaces, real peers), each through
# three ways: direct, the engine's path of today (its fast paths off:
# TEMBRINVPN_ENGINE_RELAY_THREADS=0 TEMBRINVPN_ENGINE_KERNEL_FLOWS=off) and
# the engine as it runs by default:
#   - iperf3 upload, 1 stream and 4 streams (4 iperf3 clients: iperf3 -P
#     runs in one thread), with the engine's CPU per GiB of the 1 stream
#   - an HTTP download through the SOCKS server: SOCKS alone (curl --socks5)
#     vs TUN + socks outbound
#   - 1000 small HTTP requests on new connections: direct vs TUN + freedom,
#     alternating, median and 99th percentile
# Runs are interleaved (A B C A B C ...; the two engines take turns at going
# first) and medians reported, since this machine is shared.
# Usage: bench/tun/tun_bench.sh [rounds] (TVPN_BIN=build/bin); prefix it
# with `taskset -c 0,1` to pin everything to two CPUs.
# With TUN_ENGINE_B=<another build's tun_engine> the iperf3 runs also go
# through that engine in every round, for a side-by-side A/B of two builds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
TVPN_SRC=${TVPN_SRC:-$(cd "$here/../.." && pwd)}
TVPN_BIN=${TVPN_BIN:-$TVPN_SRC/build/bin}
rounds=${1:-3}
seconds=${SECONDS_PER_RUN:-5}
clients=4
source "$TVPN_SRC/testbed/testbed.sh"
source "$TVPN_SRC/bench/lib.sh"
tb_init tb
tb_netns
tb_ca
tb_nginx
tb_socks 1080
truncate -s 2G "$TB_DIR/big"
chmod o+x "$TB_DIR" && chmod o+r "$TB_DIR/big"  # nginx workers read it
bench_iperf_servers "$clients"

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

# The environment of each way through the engine.
declare -A ways=([today]="TEMBRINVPN_ENGINE_RELAY_THREADS=0 TEMBRINVPN_ENGINE_KERNEL_FLOWS=off" [new]=""
  [kernel]="TEMBRINVPN_ENGINE_RELAY_THREADS=0" [relays]="TEMBRINVPN_ENGINE_KERNEL_FLOWS=off")
# With LEVERS=1 each fast path also runs alone, for what each one brings.
order=(today new)
[[ ${LEVERS:-} == 1 ]] && order=(today kernel relays new)
engine_on() {  # outbound JSON, way [engine binary]
  document "$1" >"$TB_DIR/doc.json"
  # shellcheck disable=SC2086  # the way's assignments are words
  tb_start engine "$TB_C" env ${ways[$2]} "${3:-$engine}" "$TB_DIR/doc.json"
  local i
  for i in $(seq 50); do grep -q started "$TB_DIR/engine.log" 2>/dev/null && return; sleep 0.1; done
  cat "$TB_DIR/engine.log"; exit 1
}
engine_off() {  # a dead engine would have let the runs go around the TUN
  kill -0 "${TB_PIDS[engine]}" 2>/dev/null || { echo "the engine died:"; cat "$TB_DIR/engine.log"; exit 1; }
  tb_stop engine
}
cpu_ticks() { bench_ticks "${TB_PIDS[engine]}"; }
iperf() { bench_iperf "$1" "$seconds"; }  # clients -> "Gbit/s bytes"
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
tun_iperf() {  # result suffix, way [engine binary]
  engine_on "$freedom" "$2" "${3:-}"
  local t0 s0 t1 s1 gbit bytes
  t0=$(cpu_ticks); s0=$(date +%s%N)
  read -r gbit bytes <<<"$(iperf 1)"
  t1=$(cpu_ticks); s1=$(date +%s%N)
  add "tun1$1" "$gbit"
  add "tunCpu$1" "$(awk -v t="$((t1 - t0))" -v s="$((s1 - s0))" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.0f", 100 * t / hz / (s / 1e9)}')"
  add "tunCpuGiB$1" "$(bench_cpu_per_gib $((t1 - t0)) "$bytes")"
  read -r gbit bytes <<<"$(iperf $clients)"
  add "tun4$1" "$gbit"
  engine_off
}
tun_rest() {  # way: latency and the SOCKS download through that way
  engine_on "$freedom" "$1"  # an engine of its own, away from the bulk runs
  read -r dm dp tm tp ac af <<<"$(latency)"
  add "directLatMed" "$dm"; add "directLatP99" "$dp"; add "tunLatMed$1" "$tm"; add "tunLatP99$1" "$tp"
  add "addedConnect$1" "$ac"; add "addedFirstByte$1" "$af"
  engine_off
  engine_on "$socks" "$1"
  add "tunSocks$1" "$(download)"
  engine_off
}

# The other programs of a shared machine move these figures more than
# anything else (a single stream needs three busy CPUs through the engine,
# two direct): the load at the start and the end goes with them.
load() { cut -d' ' -f1 /proc/loadavg; }
loadBefore=$(load)
for r in $(seq "$rounds"); do
  echo "round $r/$rounds" >&2
  add direct1 "$(iperf 1 | cut -d' ' -f1)"
  add direct4 "$(iperf $clients | cut -d' ' -f1)"
  add socksAlone "$(download --socks5 "$TB_SVC_V4:1080")"
  turn=("${order[@]}")
  ((r % 2 == 0)) && turn=($(printf '%s\n' "${order[@]}" | tac))
  for way in "${turn[@]}"; do tun_iperf "$way" "$way"; done
  [[ -n $engineB ]] && tun_iperf B new "$engineB"
  for way in "${turn[@]}"; do tun_rest "$way"; done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
m() { median "${results[$1]}"; }
row() {  # label, direct key, today's key, new key
  local d t n
  d=$(m "$2") t=$(m "$3") n=$(m "$4")
  printf '%-40s %9s %9s %9s %9s %9s\n' "$1" "$d" "$t" "$n" "$(ratio "$n" "$d")" "$(ratio "$n" "$t")"
}
plus() { awk -v a="$1" -v b="$2" 'BEGIN {printf "+%.3f", a - b}'; }
printf '%-40s %9s %9s %9s %9s %9s\n' "medians of $rounds interleaved runs" "direct" "today" "new" "new/dir" "new/today"
row "iperf3 1 stream, Gbit/s" direct1 tun1today tun1new
spread() { tr ' ' '\n' <<<"${results[$1]}" | grep -v '^$' | sort -g | sed -n '1p;$p' | paste -sd- -; }
printf '%-40s %9s %9s %9s\n' "  lowest-highest" "$(spread direct1)" "$(spread tun1today)" "$(spread tun1new)"
row "iperf3 $clients clients, Gbit/s" direct4 tun4today tun4new
row "HTTP download, Gbit/s (SOCKS alone)" socksAlone tunSockstoday tunSocksnew
dm=$(m directLatMed) dp=$(m directLatP99)
printf '%-40s %9s %9s %9s %9s\n' "request round trip median, ms" "$dm" "$(m tunLatMedtoday)" "$(m tunLatMednew)" \
  "$(plus "$(m tunLatMednew)" "$dm")"
printf '%-40s %9s %9s %9s %9s\n' "request round trip p99, ms" "$dp" "$(m tunLatP99today)" "$(m tunLatP99new)" \
  "$(plus "$(m tunLatP99new)" "$dp")"
printf '%-40s %9s %9s %9s\n' "added to connect, ms" "" "$(m addedConnecttoday)" "$(m addedConnectnew)"
printf '%-40s %9s %9s %9s\n' "added to first byte, ms" "" "$(m addedFirstBytetoday)" "$(m addedFirstBytenew)"
printf '%-40s %9s %9s %9s\n' "engine CPU during 1 stream, % of a core" "" "$(m tunCputoday)" "$(m tunCpunew)"
printf '%-40s %9s %9s %9s %9s %9s\n' "engine CPU per GiB of 1 stream, s" "" "$(m tunCpuGiBtoday)" "$(m tunCpuGiBnew)" "" \
  "$(ratio "$(m tunCpuGiBnew)" "$(m tunCpuGiBtoday)")"
echo "load average (1 min): $loadBefore at the start, $(load) at the end; $(nproc) CPUs for this run"
if [[ ${LEVERS:-} == 1 ]]; then
  echo "each fast path alone (kernel: TEMBRINVPN_ENGINE_RELAY_THREADS=0, relays: TEMBRINVPN_ENGINE_KERNEL_FLOWS=off)"
  for way in kernel relays; do
    row "iperf3 1 stream, Gbit/s, $way" direct1 tun1today "tun1$way"
    row "iperf3 $clients clients, Gbit/s, $way" direct4 tun4today "tun4$way"
    row "HTTP download, Gbit/s, $way" socksAlone tunSockstoday "tunSocks$way"
    printf '%-40s %9s %9s %9s\n' "request round trip median, ms, $way" "$(m directLatMed)" "$(m tunLatMedtoday)" "$(m "tunLatMed$way")"
    printf '%-40s %9s %9s %9s %9s %9s\n' "engine CPU per GiB, s, $way" "" "$(m tunCpuGiBtoday)" "$(m "tunCpuGiB$way")" "" \
      "$(ratio "$(m "tunCpuGiB$way")" "$(m tunCpuGiBtoday)")"
  done
fi
if [[ -n $engineB ]]; then
  echo "engine B: $engineB"
  row "iperf3 1 stream, Gbit/s, B" direct1 tun1today tun1B
  row "iperf3 $clients clients, Gbit/s, B" direct4 tun4today tun4B
  printf '%-40s %9s\n' "engine B CPU during 1 stream, % of a core" "$(m tunCpuB)"
fi
