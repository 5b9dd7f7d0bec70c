# shellcheck shell=bash
# Shared by the route benchmarks: a client's CPU and a download through its
# SOCKS inbound, and the figures made of them.

# The client process itself (tb_start's name): `ip netns exec` may stay as
# its parent.
pid_of() {
  local pid
  pid=$(pgrep -P "${TB_PIDS[$1]}" | head -1 || true)
  echo "${pid:-${TB_PIDS[$1]}}"
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# A download by curl in the client through the SOCKS port (of
# http://$TB_SVC_V4/big unless a URL and curl's options for it follow), and
# the CPU of the process PID meanwhile: prints "bytes/s cpu-seconds-per-GiB".
fetch() {  # socks port, pid[, URL and options]
  local port=$1 pid=$2 before after out
  shift 2
  (($#)) || set -- "http://$TB_SVC_V4/big"
  before=$(cpu_ticks "$pid")
  out=$(tb_client curl -s -o /dev/null --max-time 300 -w '%{speed_download} %{size_download}' \
    --socks5 "127.0.0.1:$port" "$@")
  after=$(cpu_ticks "$pid")
  awk -v o="$out" -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" \
    'BEGIN {split(o, a, " "); printf "%s %.3f\n", a[1], (t / hz) / (a[2] / 2^30)}'
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
gbit() { awk -v b="$1" 'BEGIN {printf "%.2f", b * 8 / 1e9}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }
# An engine document: a SOCKS inbound on 127.0.0.1:PORT and the outbound.
socks_doc() {  # port, outbound
  printf '{"log":{"loglevel":"warning","access":"none"},"inbounds":[{"listen":"127.0.0.1","port":%d,"protocol":"socks","settings":{"auth":"noauth","udp":false}}],"outbounds":[%s]}' "$1" "$2"
}
