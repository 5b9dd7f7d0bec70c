#!/usr/bin/env bash
# The connection engine on the testbed, with the real service as root in the
# client namespace (private /run, /var/lib and /etc/resolv.conf):
#   1. "start" to "connected" through the testbed's SOCKS server with the
#      kill switch on, median of ROUNDS, split into steps (connect_time.py);
#      the server given by address, then by a name the testbed's DNS server
#      answers, side by side
#   2. "state" requests per second and latency with 1 and with 50 concurrent
#      clients, side by side, while connected (state_load)
# Usage: bench/conn/conn_bench.sh [ROUNDS] [SECONDS]   (as root; TVPN_BIN=build/bin)
here=$(cd "$(dirname "$0")" && pwd)
export TVPN_SRC=${TVPN_SRC:-$(cd "$here/../.." && pwd)}
export TVPN_BIN=${TVPN_BIN:-$TVPN_SRC/build/bin}
CN_PREFIX=cb
source "$TVPN_SRC/tests/integration/conn/lib.sh"
rounds=${1:-20}
seconds=${2:-5}
sock=/run/tembrinvpn/service.sock
start_service
trap 'stop_service TERM' EXIT

request() {  # route config, file
  python3 -c 'import json,sys; print(json.dumps({"cmd":"start","config":sys.argv[1],"label":"Germany","country":"de","route":"Socks","address":"10.251.0.1","killswitch":True}))' \
    "$1" >"$2"
}
request "$SOCKS_ROUTE" "$TB_DIR/start.json"
request "$NAMED_ROUTE" "$TB_DIR/named.json"
timing() { ip netns exec "$TB_C" python3 "$here/connect_time.py" "$sock" "$1" "$rounds" "$2"; }
by_address=$(timing "$TB_DIR/start.json" "SOCKS route by address") && echo "$by_address"
by_name=$(timing "$TB_DIR/named.json" "SOCKS route by name") && echo "$by_name"
total() { awk '$1 == "total" { print $3 }' <<<"$1"; }
awk -v a="$(total "$by_address")" -v n="$(total "$by_name")" \
  'BEGIN { printf "  by name vs by address: total x%.2f (%+.1f ms)\n", n / a, n - a }'

echo
start_route "$SOCKS_ROUTE" true >/dev/null
wait_state connected 30 || { echo "not connected"; cat "$TB_DIR/service.log"; exit 1; }
load() { ip netns exec "$TB_C" "$TVPN_BIN/bench/state_load" "$sock" "$1" "$seconds"; }
echo '"state" on the control socket, one request per connection, while connected:'
one=$(load 1) && echo "  $one"
many=$(load 50) && echo "  $many"
rps() { sed -n 's/.* rps=\([0-9]*\).*/\1/p' <<<"$1"; }
p99() { sed -n 's/.* p99_us=\([0-9]*\).*/\1/p' <<<"$1"; }
awk -v a="$(rps "$one")" -v b="$(rps "$many")" -v c="$(p99 "$one")" -v d="$(p99 "$many")" \
  'BEGIN { printf "  50 clients vs 1: throughput x%.2f, p99 latency x%.2f\n", b / a, d / c }'
call '{"cmd":"stop"}' >/dev/null
