# shellcheck shell=bash
# The whole product in the testbed, for the end-to-end test and the demo:
#
#   internet  nginx (connectivity check, trace page), a SOCKS5 server, an
#             HTTP proxy, a WireGuard server (wireguard-go) and the local
#             backend with the demo accounts and this world's locations
#   client    the real service (its own /run, /var/lib, /etc/resolv.conf)
#             and, on a display, the real app
#
# Source it (set -euo pipefail is expected), then:
#
#   world_up PREFIX BIN   builds the world from the programs in BIN; removed
#                         again on exit, also on failure (an EXIT trap)
#   world_run CMD...      runs CMD in a private mount namespace, with the
#                         real service running in the client namespace; its
#                         exit status is CMD's
# and inside world_run:
#   world_client CMD...   CMD in the client namespace
#   world_app_env         the app's settings (KEY=VALUE lines) that point it
#                         at this world's backend and trace page
#   world_trace           the ip= line of the trace page, asked from the client
#   world_signed_in DIR   makes DIR an app's data folder (XDG_DATA_HOME) that
#                         starts signed in to the demo account, privacy notice
#                         accepted
#
# Files: $TB_DIR/codes.json (sign-in codes by e-mail, as the backend sends
# them), $TB_DIR/locations.json (the "set_locations" request for the service),
# $TB_DIR/backend.log, $TB_DIR/service.log.
WORLD_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$WORLD_LIB/testbed.sh"

WORLD_EMAIL=demo@tembrinvpn.test
# The backend has an address of its own on the internet side, at port 80:
# the HTTP proxy route lets CONNECT reach only ports 80 and 443.
WORLD_API=10.251.0.8
# The testbed's WireGuard server: its UDP endpoint on the internet side of
# the veth, and the client's tunnel addresses (what the trace page sees).
WORLD_WG_ENDPOINT=10.250.0.2
WORLD_WG_CLIENT_V4=10.253.0.2
WORLD_WG_CLIENT_V6=fd53::2

world_up() {
  local prefix=$1
  export WORLD_BIN=$2
  tb_init "$prefix"
  tb_netns
  tb_ca
  tb_nginx
  tb_socks 1080
  tb_http_proxy 3128
  tb_wireguard
  world_locations
  ip -n "$TB_I" addr add "$WORLD_API/32" dev lo
  tb_start backend "$TB_I" "$WORLD_BIN/dev-backend" --listen "$WORLD_API" --port 80 \
    --fixture "$TB_DIR/fixture.json" --codes-file "$TB_DIR/codes.json"
  tb_wait_port "$TB_I" "$WORLD_API" 80
  printf 'nameserver 10.250.0.2\n' >"$TB_DIR/resolv.conf"
  mkdir -p "$TB_DIR/run" "$TB_DIR/varlib"
  export TB_ID TB_C TB_I TB_DIR
}

# This world's locations, once for the backend (the demo fixture with them
# in place of its own) and once as the service's "set_locations" request.
world_locations() {
  python3 - "$WORLD_LIB/../tools/dev-backend/fixtures/demo.json" "$TB_DIR" "$TB_SVC_V4" \
    "$WORLD_WG_ENDPOINT" "$TB_WG_SERVER_PUB" "$WORLD_WG_CLIENT_V4/32" "$WORLD_WG_CLIENT_V6/128" <<'PY'
import json, secrets, sys
fixture_file, out, server, wg_endpoint, server_pub, *wg_addresses = sys.argv[1:]
with open(f"{out}/wg-client.key") as f:
    client_key = f.read().strip()
def proxy(kind, name, protocol, port):
    outbound = {"tag": "proxy", "protocol": protocol, "settings": {"servers": [{"address": server, "port": port}]}}
    return {"type": kind, "name": name, "address": server, "port": port, "config": {"outbounds": [outbound]}}
wireguard = {"type": "wireguard", "name": "WireGuard", "address": wg_endpoint, "port": 51820, "config": {
    "outbounds": [{"tag": "proxy", "protocol": "wireguard", "settings": {
        "secretKey": client_key, "address": wg_addresses, "mtu": 1420,
        "peers": [{"publicKey": server_pub, "endpoint": f"{wg_endpoint}:51820", "allowedIPs": ["0.0.0.0/0", "::/0"]}]}}]}}
locations = [
    {"id": "de-fra", "country": "DE", "name": "Frankfurt", "routes": [wireguard, proxy("socks", "SOCKS", "socks", 1080)]},
    {"id": "nl-ams", "country": "NL", "name": "Amsterdam", "routes": [proxy("http", "HTTP", "http", 3128)]},
]
with open(fixture_file) as f:
    fixture = json.load(f)
fixture["locations"] = locations
# A session of the demo account, on a computer of its own, that an app can
# start with, signed in.
token = secrets.token_hex(16)
fixture["devices"].append({"id": "dev-demo", "owner": "demo@tembrinvpn.test", "name": "Demo computer",
                           "install_id": "linux:demo", "service_id": 1, "seen_ago": 60})
fixture.setdefault("tokens", []).append({"token": token, "email": "demo@tembrinvpn.test", "device": "dev-demo"})
with open(f"{out}/demo.token", "w") as f:
    f.write(token)
with open(f"{out}/fixture.json", "w") as f:
    json.dump(fixture, f, indent=1)
with open(f"{out}/locations.json", "w") as f:
    json.dump({"cmd": "set_locations", "killswitch": True, "locations": locations}, f)
PY
}

world_run() {
  local status=0
  unshare -m --propagation private bash -c 'source "$1"; shift; world_private "$@"' world \
    "$WORLD_LIB/world.sh" "$@" || status=$?
  return "$status"
}

# Inside the private mount namespace: the namespaces stay reachable under
# /run/netns and the users' runtime folders (a desktop's display sockets)
# under /run/user; everything else of /run and /var/lib is the world's own.
world_private() {
  set -euo pipefail
  local keep
  for keep in netns user; do
    [[ -d /run/$keep ]] || continue
    mkdir -p "$TB_DIR/host-$keep"
    mount --rbind "/run/$keep" "$TB_DIR/host-$keep"
  done
  mount -t tmpfs tmpfs /run
  for keep in netns user; do
    [[ -d $TB_DIR/host-$keep ]] || continue
    mkdir -p "/run/$keep"
    mount --rbind "$TB_DIR/host-$keep" "/run/$keep"
  done
  mount --bind "$TB_DIR/varlib" /var/lib
  mount --bind "$TB_DIR/resolv.conf" /etc/resolv.conf
  # Not through world_client: a function in the background is a subshell,
  # and its pid would not be the service's, so the SIGTERM below would miss
  # the service (ip netns exec and env exec, the pid stays the service's).
  ip netns exec "$TB_C" env TEMBRINVPN_CA_FILE="$TB_DIR/ca.crt" TEMBRINVPN_CHECK_URL="https://$TB_HOST/generate_204" \
    TEMBRINVPN_TRACE_URL="https://$TB_HOST/cdn-cgi/trace" "$WORLD_BIN/service" run >>"$TB_DIR/service.log" 2>&1 &
  local svc=$! _ status=0
  for _ in $(seq 200); do "$WORLD_BIN/service" call '{"cmd":"version"}' >/dev/null 2>&1 && break; sleep 0.05; done
  "$@" || status=$?
  kill "$svc" 2>/dev/null || true
  wait_exit "$svc" 30 "$TB_DIR/service.log" || status=1
  wait "$svc" 2>/dev/null || true
  return "$status"
}

world_client() { ip netns exec "$TB_C" "$@"; }

world_app_env() {
  printf '%s\n' "TEMBRINVPN_API_URL=http://$WORLD_API/wp-json/tvpn-app/v1" \
    "TEMBRINVPN_IP_URL=https://$TB_HOST/cdn-cgi/trace" "TEMBRINVPN_CA_FILE=$TB_DIR/ca.crt"
}

world_trace() {
  world_client curl -4 -sS --max-time 10 --cacert "$TB_DIR/ca.crt" "https://$TB_HOST/cdn-cgi/trace" 2>&1 |
    grep -E '^ip=' || echo "(no answer)"
}

world_signed_in() {
  mkdir -p "$1/tembrinvpn"
  chmod 700 "$1" "$1/tembrinvpn"
  (umask 077 && cp "$TB_DIR/demo.token" "$1/tembrinvpn/token")
  printf '{"privacy_ok":true}\n' >"$1/tembrinvpn/preferences.json"
}
