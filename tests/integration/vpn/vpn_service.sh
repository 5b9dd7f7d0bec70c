#!/usr/bin/env bash
# Vpn against the real service binary, in the private namespaces of the
# service's own integration scripts.
source "$TVPN_SRC/tests/integration/service/lib.sh"
start_service
status=0
SERVICE_PID=$SERVICE_PID "$B/tests/integration_vpn_service" || status=$?
[ "$status" -eq 0 ] || { echo "--- service log"; cat "$WORK/service.log"; }
exit "$status"
