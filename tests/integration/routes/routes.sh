#!/usr/bin/env bash
# The route table (table.py) for the group $ROUTES_GROUP (a protocol), each
# row against its independent server: the probe through the route succeeds
# and its trace shows the server's address; through the engine's TUN, curl
# (TCP), 24 MiB up and back at once, and dig (UDP; as UDP up to the server
# where the protocol carries it) reach the internet side through it. The
# failures the table derives (a wrong id or password, a TLS name the
# certificate lacks, a chain nobody trusts, what the server refuses) fail
# the probe cleanly: exit 1, its own verdict, the line that says why, no
# other line, the secret nowhere. Probes run side by side (a refused secret
# often takes the probe's whole budget), the TUN rows one after another.
set -euo pipefail
source "$TVPN_SRC/testbed/testbed.sh"
source "$TVPN_SRC/tests/integration/routes/plan.sh"
group=${ROUTES_GROUP:?a protocol of table.py}
tb_init rt
tb_netns
tb_ca
tb_nginx
tb_dns dns "$TB_SVC_V4" --address=/app.test/10.251.0.7
# Sends every byte back as it comes (v2ray ends both directions at the
# first end of stream, so nothing here waits for one).
tb_start echo "$TB_I" python3 -c '
import socket, threading
def serve(c):
    while True:
        d = c.recv(1 << 20)
        if not d: break
        c.sendall(d)
    c.close()
l = socket.create_server(("'"$TB_SVC_V4"'", 9000))
while True: threading.Thread(target=serve, args=(l.accept()[0],)).start()
'
tb_wait_port "$TB_I" "$TB_SVC_V4" 9000

routes_plan "$group"

service=$TVPN_BIN/service
mkdir "$TB_DIR/out"
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; shift; printf '  %s\n' "$@"; }
# The server resolves check.test itself: either of its addresses is it.
SERVER_IP="($TB_SVC_V4|$TB_SVC_V6)"

probe() {  # outbound, ca|noca: prints the probe's output, returns its status
  local file=$TB_DIR/probe-$BASHPID.json ca=()
  printf '{"outbounds":[%s]}' "$1" >"$file"
  [[ $2 == ca ]] && ca=(TEMBRINVPN_CA_FILE="$TB_DIR/ca.crt")
  tb_client env "${ca[@]}" TEMBRINVPN_CHECK_URL="https://$TB_HOST/generate_204" \
    TEMBRINVPN_TRACE_URL="https://$TB_HOST/cdn-cgi/trace" timeout 40 "$service" probe "$file" 2>&1
}

works() {  # name outbound secret
  local out st=0
  out=$(probe "$2" ca) || st=$?
  if [[ $st != 0 ]] || ! grep -qxE "RESULT: ip=$SERVER_IP" <<<"$out"; then bad "$1: probe" "exit $st" "$out"
  elif [[ $3 != - ]] && grep -qF -- "$3" <<<"$out"; then bad "$1: the secret stays out of the probe's output" "$out"
  else ok "$1: probe"; fi
}

fails() {  # name ca outbound secret line ("-": the probe's own lines only; "?line": if any)
  local out st=0 others want=${5#-}
  out=$(probe "$3" "$2") || st=$?
  # The probe's own lines aside, what the engine said.
  others=$(grep -vxE "RESULT: no traffic through route|.* probe [0-9]+ failed: .*" <<<"$out" || true)
  [[ $want == \?* && -z $others ]] && want=
  want=${want#\?}
  if [[ $st != 1 ]] || ! grep -qx "RESULT: no traffic through route" <<<"$out"; then bad "$1: the probe fails" "exit $st" "$out"
  elif [[ $4 != - ]] && grep -qiF -e "$4" -e "${4//-/}" <<<"$out"; then bad "$1: the secret stays out of the probe's output" "$out"
  elif [[ -n $want ]] && ! grep -qF -- "$want" <<<"$others"; then bad "$1: the line says why" "want: $want" "$out"
  elif [[ $(wc -l <<<"$others") != 1 || ( -z $want && -n $others ) ]]; then bad "$1: one line" "$out"
  else ok "$1: fails cleanly"; fi
}

start_engine() {  # outbound loglevel
  cat >"$TB_DIR/tun.json" <<DOC
{"log":{"loglevel":"$2"},
 "inbounds":[{"tag":"tun-in","protocol":"tun","settings":{"name":"${TB_ID}t","mtu":1500,
   "gateway":["10.111.0.1/30","fd00:6f:1::1/126"],"autoSystemRoutingTable":["0.0.0.0/1","128.0.0.0/1","::/1","8000::/1"]}}],
 "outbounds":[$1]}
DOC
  rm -f "$TB_DIR/engine.log"  # not the last engine's "started"
  tb_start engine "$TB_C" env TEMBRINVPN_CA_FILE="$TB_DIR/ca.crt" "$TVPN_BIN/tests/tun_engine" "$TB_DIR/tun.json"
  local i
  for i in $(seq 50); do grep -q started "$TB_DIR/engine.log" 2>/dev/null && break; sleep 0.1; done
}
trace() { tb_client curl -sS --max-time 10 --cacert "$TB_DIR/ca.crt" "https://$TB_HOST/cdn-cgi/trace" 2>&1 || true; }

through_tun() {  # name flags outbound
  local failed= out
  tbad() { bad "$@"; failed=1; }
  start_engine "$3" warning
  out=$(trace)
  grep -qxE "ip=$SERVER_IP" <<<"$out" && ok "$1: curl through the TUN came from the server" || tbad "$1: curl" "$out"
  out=$(tb_client timeout 40 python3 - "$TB_SVC_V4" <<'PY'
import os, socket, sys, threading
data = os.urandom(24 << 20)
s = socket.create_connection((sys.argv[1], 9000), timeout=20)
threading.Thread(target=s.sendall, args=(data,), daemon=True).start()
back = bytearray()
while len(back) < len(data):
    d = s.recv(1 << 20)
    if not d: break
    back += d
print("same" if back == data else f"{len(back)} bytes back, differ")
PY
  ) || true
  [[ $out == same ]] && ok "$1: 24 MiB up and back at once arrive whole" || tbad "$1: bulk" "$out"
  local udp="accepted udp:$TB_SVC_V4:53" before
  before=$(grep -c "$udp" "$TB_DIR/v2ray.log" 2>/dev/null || true)
  out=$(tb_client dig +short +notcp +time=3 +tries=2 @"$TB_SVC_V4" app.test 2>&1 || true)
  [[ $out == 10.251.0.7 ]] && ok "$1: DNS through the TUN" || tbad "$1: dig" "$out"
  if [[ $2 == udp ]]; then
    (( $(grep -c "$udp" "$TB_DIR/v2ray.log" || true) > before )) && ok "$1: the query reached the server as UDP" ||
      tbad "$1: the query reached the server as UDP"
  fi
  tb_stop engine
  [[ -z $failed ]] || sed 's/^/  engine: /' "$TB_DIR/engine.log"
}

says_why() {  # name outbound line
  start_engine "$2" info
  trace >/dev/null
  tb_stop engine
  grep -qF -- "$3" "$TB_DIR/engine.log" && ok "$1: the engine's log says why" ||
    bad "$1: the engine's log says why" "want: $3" "$(cat "$TB_DIR/engine.log")"
}

n=1000 probes=()
for line in "${plan[@]}"; do
  IFS=$'\t' read -ra f <<<"$line"
  out=$TB_DIR/out/$((++n))
  case ${f[0]} in
    route) works "${f[1]}" "${f[4]}" "${f[5]}" >"$out" & ;;
    works) works "${f[1]}" "${f[2]}" - >"$out" & ;;
    fails) fails "${f[@]:1}" >"$out" & ;;
    refused) fails "${f[1]}" ca "${f[2]}" - - >"$out" & ;;
    *) continue ;;
  esac
  probes+=($!)
done
for line in "${plan[@]}"; do
  IFS=$'\t' read -ra f <<<"$line"
  case ${f[0]} in
    route) through_tun "${f[1]}" "${f[3]}" "${f[4]}" ;;
    refused) says_why "${f[@]:1}" ;;
  esac
done | tee "$TB_DIR/out/tun"
wait "${probes[@]}"
cat "$TB_DIR"/out/[0-9]*
! grep -q "^FAIL" "$TB_DIR"/out/*
