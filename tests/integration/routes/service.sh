#!/usr/bin/env bash
# The real service with the kill switch on one route of each protocol of
# the route table (table.py, group "service"), each against its independent
# server: "start" connects; curl (TCP) and a DNS query (UDP) from the client
# namespace go through the route and come out at the server; a capture of
# what leaves the client's veth meanwhile holds only the route's server
# address and port; "stop" cleans up; the secret stays out of the log.
CN_PREFIX=rts
source "$TVPN_SRC/tests/integration/conn/lib.sh"
source "$TVPN_SRC/tests/integration/routes/plan.sh"
trap traffic_cleanup EXIT

routes_plan service
tb_dns appdns "$TB_SVC_V4" --address=/app.test/10.251.0.7
start_service

for line in "${plan[@]}"; do
  IFS=$'\t' read -ra f <<<"$line"
  [[ ${f[0]} == route ]] || continue
  route_on_the_wire "${f[1]}" "{\"outbounds\":[${f[4]}]}" "dst host $TB_SVC_V4 and dst port ${f[2]}" "${f[5]}"
done
check "resolv.conf restored" "$(cat /etc/resolv.conf)" "$ORIGINAL_RESOLV"
finish
