#!/usr/bin/env bash
# WireGuard throughput, round trip and CPU cost, side by side in one run on
# the testbed, against wireguard-go as the server in the internet namespace:
#   ours    the engine's TUN with the "wireguard" outbound
#   theirs  wireguard-go as the client, same key, same server
#   direct  the veth without a tunnel
# iperf3 upload, 1 stream and 4 parallel clients; ping and UDP round trips; CPU s/GiB
# of the client process. Rounds are interleaved and medians reported.
# A run counts only once a ping has been answered through the variant's own
# device and every figure came out; a run that fails is reported and left
# out of the medians, and the script fails when a variant has no good run.
# Usage: bench/wireguard/wg_bench.sh [rounds] (TVPN_BIN=build/bin;
# RTT_ONLY=1 measures the round trips alone)
set -euo pipefail
umask 077
here=$(cd "$(dirname "$0")" && pwd)
TVPN_SRC=${TVPN_SRC:-$(cd "$here/../.." && pwd)}
TVPN_BIN=${TVPN_BIN:-$TVPN_SRC/build/bin}
rounds=${1:-3}
seconds=${SECONDS_PER_RUN:-5}
source "$TVPN_SRC/testbed/testbed.sh"
source "$TVPN_SRC/bench/lib.sh"
tb_init wgb
tb_netns
CDEV=tvbc$$
trap 'tb_cleanup; rm -f /var/run/wireguard/$CDEV.sock' EXIT
tb_wireguard
tb_start echo "$TB_I" "$TVPN_BIN/tests/wg_driver" echo 5353
bench_iperf_servers 4

engine=$TVPN_BIN/tests/tun_engine
cat >"$TB_DIR/doc.json" <<DOC
{"log":{"loglevel":"warning","access":"none"},
 "inbounds":[{"tag":"tun-in","protocol":"tun",
   "settings":{"name":"${TB_ID}t","mtu":1420,"gateway":["10.111.0.1/30"],"autoSystemRoutingTable":["$TB_SVC_V4/32"]}}],
 "outbounds":[{"tag":"wg","protocol":"wireguard","settings":{"secretKey":"$TB_WG_CLIENT_KEY",
   "address":["10.253.0.2/32"],"peers":[{"publicKey":"$TB_WG_SERVER_PUB","endpoint":"10.250.0.2:51820"}],"mtu":1420}},
   {"tag":"BLOCK","protocol":"blackhole"}],
 "routing":{"domainStrategy":"AsIs","rules":[{"type":"field","ip":["10.111.0.0/30"],"outboundTag":"BLOCK"}]}}
DOC

client_pid=
# Up to 10 s until the service address routes through `dev` and answers a
# ping; without this a slow start measured the bare veth.
path_up() {
  local dev=$1 i
  for i in $(seq 100); do
    if tb_client ip route get "$TB_SVC_V4" 2>/dev/null | grep -q " dev $dev " &&
      tb_client ping -n -c 1 -W 1 "$TB_SVC_V4" >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}
up() {  # variant; fails when its path does not come up
  case $1 in
    ours)
      tb_start client "$TB_C" "$engine" "$TB_DIR/doc.json"
      for _ in $(seq 50); do grep -q started "$TB_DIR/client.log" 2>/dev/null && break; sleep 0.1; done
      client_pid=$(pgrep -f "$engine $TB_DIR/doc.json" | head -1)
      path_up "${TB_ID}t" ;;
    theirs)
      tb_start client "$TB_C" wireguard-go -f "$CDEV"
      for _ in $(seq 50); do [[ -S /var/run/wireguard/$CDEV.sock ]] && break; sleep 0.1; done
      ip netns exec "$TB_C" wg set "$CDEV" private-key "$TB_DIR/wg-client.key" \
        peer "$TB_WG_SERVER_PUB" endpoint 10.250.0.2:51820 allowed-ips 0.0.0.0/0
      ip -n "$TB_C" addr add 10.253.0.2/32 dev "$CDEV"
      ip -n "$TB_C" link set "$CDEV" mtu 1420 up
      ip -n "$TB_C" route add "$TB_SVC_V4/32" dev "$CDEV"
      client_pid=$(pgrep -f "wireguard-go -f $CDEV" | head -1)
      path_up "$CDEV" ;;
    direct)
      client_pid=
      path_up "${TB_ID}c" ;;
  esac
}
down() { tb_stop client; rm -f "/var/run/wireguard/$CDEV.sock"; }
ticks() { bench_ticks "$client_pid"; }
iperf() { bench_iperf "$1" "$seconds"; }  # clients -> "Gbit/s bytes"
# Round trips: the medians of 50 ICMP echoes (10 ms apart) and of 50 UDP
# echoes (back to back).
udp_rtt() { tb_client "$TVPN_BIN/tests/wg_driver" udp-ping "$TB_SVC_V4" 5353 50 || true; }
rtt() {
  tb_client ping -n -c 50 -i 0.01 -W 2 "$TB_SVC_V4" 2>/dev/null | sed -n 's/.*time=\([0-9.]*\) ms/\1/p' | sort -n |
    awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'
}

# One run of a variant whose path is up: "g1 g4 rtt cpu udp", "nan" for what
# RTT_ONLY leaves out; empty when a figure is missing.
measure() {
  local g1=nan g4=nan b1=0 b4=0 cpu=nan t0 t1 ms udp
  if [[ -z ${RTT_ONLY:-} ]]; then
    t0=$(ticks)
    read -r g1 b1 < <(iperf 1)
    read -r g4 b4 < <(iperf 4)
    t1=$(ticks)
    ((b1 > 0 && b4 > 0)) || return 0
    cpu=$(bench_cpu_per_gib $((t1 - t0)) $((b1 + b4)))
  fi
  ms=$(rtt)
  udp=$(udp_rtt)
  [[ -n $ms && -n $udp ]] && echo "$g1 $g4 $ms $cpu $udp"
}

declare -A results failed
for ((r = 1; r <= rounds; r++)); do
  for v in ours theirs direct; do
    run=
    if up "$v"; then run=$(measure); fi
    down
    if [[ -z $run ]]; then
      failed[$v]=$((${failed[$v]:-0} + 1))
      echo "round $r $v: failed (no answer through its path, or a figure missing)"
      continue
    fi
    results[$v]+="$run;"
    read -r g1 g4 ms cpu udp <<<"$run"
    echo "round $r $v: 1 stream $g1 Gbit/s, 4 clients $g4 Gbit/s, rtt $ms ms, udp rtt $udp ms, $cpu CPU s/GiB"
  done
done
for v in ours theirs direct; do
  if [[ -n ${failed[$v]:-} ]]; then echo "$v: ${failed[$v]} of $rounds runs failed, left out"; fi
done

python3 - "${results[ours]:-}" "${results[theirs]:-}" "${results[direct]:-}" <<'PY'
import statistics, sys
def med(series, k):
    vals = [float(r.split()[k]) for r in series.split(";") if r.strip()]
    vals = [v for v in vals if v == v]
    return statistics.median(vals) if vals else float("nan")
names = ["ours", "theirs", "direct"]
cols = ["1 stream Gbit/s", "4 clients Gbit/s", "rtt ms", "CPU s/GiB", "udp rtt ms"]
m = {n: [med(sys.argv[1 + i], k) for k in range(5)] for i, n in enumerate(names)}
print("medians:")
for n in names:
    print("  %-7s " % n + "  ".join("%s %.3f" % (c, v) for c, v in zip(cols, m[n])))
def ratio(a, b):
    return "nan" if not b or b != b or a != a else "%.2f" % (a / b)
print("ours/theirs: 1 stream %s, 4 clients %s, rtt %s, CPU per GiB %s, udp rtt %s" % tuple(
    ratio(m["ours"][k], m["theirs"][k]) for k in range(5)))
print("ours/direct: 1 stream %s, 4 clients %s" % (ratio(m["ours"][0], m["direct"][0]), ratio(m["ours"][1], m["direct"][1])))
PY
for v in ours theirs direct; do
  [[ -n ${results[$v]:-} ]] || { echo "$v: no good run" >&2; exit 1; }
done
