# shellcheck shell=bash
# What the TUN and WireGuard benchmarks share, sourced after the testbed
# (testbed/testbed.sh) has made its namespaces: iperf3 servers in the
# internet namespace, uploads from the client summed over parallel clients,
# and the CPU a process spent.

# bench_iperf_servers N: iperf3 servers on the service address, ports 5201
# to 5200+N, each answering before this returns.
bench_iperf_servers() {
  local i
  for ((i = 0; i < $1; i++)); do
    tb_start "iperf$i" "$TB_I" iperf3 -s -B "$TB_SVC_V4" -p $((5201 + i))
    tb_wait_port "$TB_I" "$TB_SVC_V4" $((5201 + i))
  done
}

# bench_iperf N SECONDS -> "Gbit/s bytes": N iperf3 uploads at once from the
# client namespace, one to each server, summed; "0 0" when one of them hung
# or gave no result.
bench_iperf() {
  local n=$1 seconds=$2 i pids=()
  for ((i = 0; i < n; i++)); do
    timeout $((seconds + 20)) ip netns exec "$TB_C" iperf3 -c "$TB_SVC_V4" -p $((5201 + i)) -t "$seconds" -J \
      >"$TB_DIR/iperf$i.json" 2>/dev/null &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do wait "${pids[$i]}" || echo '{}' >"$TB_DIR/iperf$i.json"; done
  python3 - "$TB_DIR" "$n" <<'PY'
import json, sys
bits = bytes_ = 0
for i in range(int(sys.argv[2])):
    try:
        r = json.load(open("%s/iperf%d.json" % (sys.argv[1], i)))["end"]["sum_received"]
    except (KeyError, ValueError):
        print("0 0"); sys.exit()
    bits += r["bits_per_second"]; bytes_ += r["bytes"]
print("%.3f %d" % (bits / 1e9, bytes_))
PY
}

# bench_ticks PID: the clock ticks the process spent in user and system
# mode, all its threads; 0 without a process.
bench_ticks() { if [[ -n $1 ]]; then awk '{print $14 + $15}' "/proc/$1/stat"; else echo 0; fi; }

# bench_cpu_per_gib TICKS BYTES: CPU seconds per GiB moved; 0 without bytes.
bench_cpu_per_gib() {
  awk -v t="$1" -v b="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN {if (b > 0) printf "%.3f", t / hz / (b / 2^30); else print 0}'
}
