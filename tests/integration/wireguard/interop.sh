#!/bin/bash
# Our WireGuard core against wireguard-go + wg in a namespace pair made here:
# ICMP and UDP over IPv4 and IPv6 through the tunnel, a pre-shared key, a
# wrong server key, a server that starts late, a server restarted mid-session,
# rekeying, and the reserved header bytes on the wire.
set -u
umask 077
BIN=${TVPN_BIN:?}/tests
S=$(printf '%04x%02x' $((RANDOM)) $(($$ % 256)))
NC=wgic$S NI=wgii$S DEV=tvwg$S
WORK=$(mktemp -d)
SERVER_PID= ECHO_PID= FAILS=0

cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null
  [ -n "$ECHO_PID" ] && kill "$ECHO_PID" 2>/dev/null
  wait 2>/dev/null
  ip netns del "$NC" 2>/dev/null
  ip netns del "$NI" 2>/dev/null
  rm -f "/var/run/wireguard/$DEV.sock"
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }

ip netns add "$NC" && ip netns add "$NI" || exit 1
ip link add "wgc$S" type veth peer name "wgi$S"
ip link set "wgc$S" netns "$NC"
ip link set "wgi$S" netns "$NI"
ip -n "$NC" addr add 10.252.0.1/24 dev "wgc$S"
ip -n "$NI" addr add 10.252.0.2/24 dev "wgi$S"
for ns in "$NC" "$NI"; do ip -n "$ns" link set lo up; done
ip -n "$NC" link set "wgc$S" up
ip -n "$NI" link set "wgi$S" up

wg genkey >"$WORK/server.key"; wg pubkey <"$WORK/server.key" >"$WORK/server.pub"
wg genkey >"$WORK/client.key"; wg pubkey <"$WORK/client.key" >"$WORK/client.pub"
wg genpsk >"$WORK/psk"
SERVER_PUB=$(cat "$WORK/server.pub")
CLIENT_KEY=$(cat "$WORK/client.key")

# start_server [psk]: wireguard-go with our client as its only peer.
start_server() {
  ip netns exec "$NI" wireguard-go -f "$DEV" >"$WORK/wireguard-go.log" 2>&1 &
  SERVER_PID=$!
  for _ in $(seq 50); do [ -S "/var/run/wireguard/$DEV.sock" ] && break; sleep 0.1; done
  local psk=()
  [ "${1:-}" = psk ] && psk=(preshared-key "$WORK/psk")
  ip netns exec "$NI" wg set "$DEV" listen-port 51820 private-key "$WORK/server.key" \
    peer "$(cat "$WORK/client.pub")" allowed-ips 10.253.0.2/32,fd53::2/128 "${psk[@]}" || fail "wg set"
  ip -n "$NI" addr add 10.253.0.1/24 dev "$DEV"
  ip -n "$NI" addr add fd53::1/64 dev "$DEV" nodad
  ip -n "$NI" link set "$DEV" mtu 1420 up
}
stop_server() {
  kill "$SERVER_PID" 2>/dev/null
  wait "$SERVER_PID" 2>/dev/null
  SERVER_PID=
  for _ in $(seq 50); do ip -n "$NI" link show "$DEV" >/dev/null 2>&1 || break; sleep 0.1; done
}

# client ARGS...: the driver in the client namespace; output in $WORK/out.
client() {
  timeout 120 ip netns exec "$NC" "$BIN/wg_driver" client --key "$CLIENT_KEY" --endpoint 10.252.0.2:51820 \
    --addr4 10.253.0.2 --addr6 fd53::2 --to4 10.253.0.1 --to6 fd53::1 --udp-port 5353 "$@" >"$WORK/out" 2>&1
}
expect_ok() {  # name status
  if [ "$2" -ne 0 ]; then fail "$1 (exit $2)"; sed 's/^/  /' "$WORK/out"; else echo "ok: $1"; fi
}

ip netns exec "$NI" "$BIN/wg_driver" echo 5353 &
ECHO_PID=$!

start_server
client --peer "$SERVER_PUB" --rounds 3 --interval-ms 700
expect_ok "ICMP and UDP over IPv4 and IPv6" $?

# A wrong server key: no answer ever, and a clean exit.
client --peer "$(wg genkey | wg pubkey)" --rounds 3 --interval-ms 700 --expect-silence
expect_ok "wrong public key gets no traffic" $?

stop_server; start_server psk
client --peer "$SERVER_PUB" --psk "$(cat "$WORK/psk")" --rounds 3 --interval-ms 700
expect_ok "pre-shared key" $?
client --peer "$SERVER_PUB" --rounds 2 --interval-ms 700 --expect-silence
expect_ok "missing pre-shared key gets no traffic" $?

# The server comes up two seconds after the client: the retransmitted
# initiation (every 5 s) gets through.
stop_server
client --peer "$SERVER_PUB" --rounds 12 --interval-ms 1000 &
CLIENT=$!
sleep 2
start_server
wait "$CLIENT"
expect_ok "server started after the client" $?

# The server restarts mid-session and forgets the session: with data sent and
# no reply, the client starts a new handshake and traffic resumes.
client --peer "$SERVER_PUB" --rounds 32 --interval-ms 1000 &
CLIENT=$!
sleep 4
stop_server; start_server
wait "$CLIENT"
st=$?
grep -q "round [0-9]* 0/4" "$WORK/out" || fail "restart: no round was lost, so the restart was not seen"
expect_ok "server restarted mid-session" $st

# Rekeying after a shortened time limit keeps traffic flowing.
client --peer "$SERVER_PUB" --rounds 9 --interval-ms 1000 --rekey-after 3
st=$?
expect_ok "rekey after time" $st
hs=$(awk '/^handshakes/{print $2}' "$WORK/out")
[ "${hs:-0}" -ge 2 ] || fail "rekey: only ${hs:-0} handshakes"

# Reserved bytes: every message carries them (this server version drops such
# messages, so only the wire is checked).
ip netns exec "$NI" timeout 10 tcpdump -i "wgi$S" -n -U -c 1 -w "$WORK/cap.pcap" udp dst port 51820 \
  >/dev/null 2>&1 &
DUMP=$!
sleep 1
client --peer "$SERVER_PUB" --rounds 1 --interval-ms 500 --reserved 7,8,9 --expect-silence
wait "$DUMP"
wire=$(tcpdump -r "$WORK/cap.pcap" -x 2>/dev/null | awk '/0x/{for (i = 2; i <= NF; i++) printf "%s", $i}')
[ "${wire:56:8}" = "01070809" ] || fail "reserved bytes on the wire: ${wire:56:8}"
[ "${wire:56:8}" = "01070809" ] && echo "ok: reserved bytes on the wire"

[ "$FAILS" -eq 0 ] || { echo "$FAILS failures"; cat "$WORK/wireguard-go.log"; exit 1; }
