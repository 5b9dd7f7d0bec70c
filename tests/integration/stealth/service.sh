#!/usr/bin/env bash
# The real service with the kill switch on a Stealth route (VLESS over
# "reality") to the REALITY test server: "start" connects; curl (TCP) and a
# DNS query (UDP) from the client namespace go through the route; the
# client's veth carries only the connections to the server's address and
# port; `tembrinvpn status` names the route "Stealth" and the state keeps
# the route's text, which the app reads for "Stealth route"; no key or id
# shows in the log; "stop" cleans up.
CN_PREFIX=sts
source "$TVPN_SRC/tests/integration/conn/lib.sh"
trap traffic_cleanup EXIT

tb_reality 8443
tb_dns appdns "$TB_SVC_V4" --address=/app.test/10.251.0.7
start_service

ROUTE=$(cat <<CONF
{"outbounds":[{"protocol":"vless","tag":"proxy",
  "settings":{"vnext":[{"address":"$TB_SVC_V4","port":8443,"users":[{"id":"$TB_REALITY_ID","encryption":"none"}]}]},
  "streamSettings":{"security":"reality","realitySettings":{"serverName":"$TB_HOST","publicKey":"$TB_REALITY_PUBLIC",
    "shortId":"$TB_REALITY_SHORT_ID"}}}]}
CONF
)
named_stealth() {
  check "$1: tembrinvpn status" "$("$B/tembrinvpn" status | sed 's/ · [0-9:]*$//')" \
    "Protected · Germany · Stealth · 10.251.0.1"
  check "$1: the state's route" "$(field route)" '"VLESS Reality"'
}
ROUTE_TEXT="VLESS Reality" ON_CONNECTED=named_stealth route_on_the_wire stealth "$ROUTE" \
  "tcp and dst host $TB_SVC_V4 and dst port 8443" "$TB_REALITY_PUBLIC"
check "the user id stays out of the log" "$(grep -c -- "$TB_REALITY_ID" "$TB_DIR/service.log")" 0
check "resolv.conf restored" "$(cat /etc/resolv.conf)" "$ORIGINAL_RESOLV"
finish
