#!/usr/bin/env bash
# Generations: bursts of "start" (a working and a dead route, kill switch
# on) and "stop" with random pauses; after each burst only the newest
# request's outcome is published and the host ends in exactly its state.
CN_PREFIX=cg
source "$(dirname "$0")/lib.sh"
start_service
TAKEN=$'# Written by TembrinVPN while connected; restored on disconnect.\nnameserver 1.1.1.1\nnameserver 9.9.9.9'

expected() {  # last request: good | dead | stop
  case $1 in
    good) echo "connected connected $TAKEN" ;;
    dead) echo "failed blocked $ORIGINAL_RESOLV" ;;
    stop) echo "disconnected none $ORIGINAL_RESOLV" ;;
  esac
}
settle() {  # waits until the state leaves "connecting"
  local i
  for i in $(seq 300); do [ "$(state_of)" != connecting ] && return 0; sleep 0.1; done
}
request() {
  case $1 in
    good) start_route "$SOCKS_ROUTE" true >/dev/null ;;
    dead) start_route "$DEAD_ROUTE" true >/dev/null ;;
    stop) call '{"cmd":"stop"}' >/dev/null ;;
  esac
}
pause() { sleep "0.$(printf '%03d' $((RANDOM % 300)))"; }
host_state() { echo "$(state_of) $(ruleset) $(cat /etc/resolv.conf)"; }

# Two starts in quick succession, and a stop during an attempt.
request dead; request good; settle
check "second start wins" "$(host_state)" "$(expected good)"
request good; sleep 0.2; request stop; sleep 2
check "stop during an attempt" "$(host_state)" "$(expected stop)"

kinds=(good dead stop)
bad_rounds=0
for round in $(seq 50); do
  last=
  for _ in $(seq $((1 + RANDOM % 3))); do
    last=${kinds[RANDOM % 3]}
    request "$last"
    pause
  done
  settle
  got=$(host_state)
  want=$(expected "$last")
  sleep 0.3  # a stale attempt that would still publish shows here
  again=$(host_state)
  if [ "$got" != "$want" ] || [ "$again" != "$want" ]; then
    bad_rounds=$((bad_rounds + 1))
    echo "round $round after $last: got '$got' then '$again'"
  fi
done
check "50 rounds end in the newest request's state" "$bad_rounds" 0
check "tunnels left" "$(ip netns exec "$TB_C" ip -br link | grep -c '^tembrinvpn')" "$([ "$last" == good ] && echo 1 || echo 0)"
finish
