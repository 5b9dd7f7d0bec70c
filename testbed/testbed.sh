# shellcheck shell=bash
# The testbed: a per-test world of two network namespaces with real peers.
# Source it from a bash test (set -euo pipefail is expected) and call:
#
#   tb_init PREFIX        names everything PREFIX<pid> (PREFIX: 2-4 letters),
#                         makes a work folder $TB_DIR and removes it all on
#                         exit, also on failure (an EXIT trap; call tb_cleanup
#                         yourself if you replace the trap)
#   tb_netns              namespaces $TB_C (client) and $TB_I (internet),
#                         joined by a veth:
#                           client   $TB_C_V4 (10.250.0.1/24), $TB_C_V6 (fd50::1/64)
#                           internet 10.250.0.2/24, fd50::2/64
#                         service addresses on the internet side's loopback,
#                         outside the client's connected subnet:
#                           $TB_SVC_V4 (10.251.0.1), $TB_SVC_V6 (fd51::1)
#                         the client's default routes go via the internet side;
#                         the name $TB_HOST (check.test) maps to both service
#                         addresses in both namespaces' /etc/hosts
#   tb_guest              a namespace $TB_G routed through the client, as a
#                         container or VM on it would be: 10.254.0.2/24 behind
#                         the client's 10.254.0.1, the client forwards, the
#                         internet side routes 10.254.0.0/24 back to the
#                         client; $TB_HOST in its /etc/hosts too
#   tb_uplinks            after tb_netns: a second uplink for the client, a
#                         veth from $TB_UP2 (10.248.0.1/24, fd48::1/64) to
#                         internet (10.248.0.2/24, fd48::2/64); $TB_UP1 is the
#                         first veth. The service addresses are reachable
#                         through either; internet answers ARP only for the
#                         addresses of the link asked on, so, as on a real
#                         network, a socket left on the link without the
#                         default route gets nowhere
#   tb_uplink N           moves the client's default routes to uplink N (1 or
#                         2), one replace per family: no moment without one
#   tb_offline            removes the client's default routes
#   tb_ca                 a test CA ($TB_DIR/ca.crt) and a certificate for
#                         $TB_HOST and both service addresses
#   tb_nginx              nginx on both service addresses, HTTP (80) and HTTPS
#                         (443): 204 at /generate_204, a 302 at /redirect,
#                         "ip=<client>", "loc=XX", "warp=off" at /cdn-cgi/trace;
#                         HTTPS with HTTP/2 as well on $TB_SVC_V4:4443;
#                         each request a line in $TB_DIR/nginx/logs/access.log
#   tb_socks PORT [USER PASS]
#                         a SOCKS5 server (microsocks) on $TB_SVC_V4:PORT and
#                         [$TB_SVC_V6]:PORT, with user/pass when given
#   tb_http_proxy PORT [USER PASS]
#                         an HTTP CONNECT proxy (tinyproxy) on all internet
#                         addresses at PORT, with basic auth when given
#   tb_dante PORT         a SOCKS5 server with UDP ASSOCIATE (dante) on
#                         $TB_SVC_V4:PORT, no authentication
#   tb_v2ray_tls          the "streamSettings" member of a v2ray inbound with
#                         TLS from the test CA (after tb_ca)
#   tb_grpc PORT SERVICE TARGET_ADDR TARGET_PORT [tls]
#                         a gRPC server (python3-grpcio, grpc_forwarder.py)
#                         on $TB_SVC_V4:PORT whose /SERVICE/Tun carries a
#                         stream to TARGET; with "tls", the test CA's
#                         certificate (after tb_ca)
#   tb_httpupgrade PORT PATH TARGET_ADDR TARGET_PORT [tls]
#                         an "httpupgrade" server (upgrade_forwarder.py) on
#                         $TB_SVC_V4:PORT: a GET at PATH asking to upgrade
#                         gets a 101, then the bytes go to TARGET as they are;
#                         with "tls", over TLS with the test CA's certificate
#   tb_trojan PORT PASSWORD
#                         a trojan server on all internet addresses at PORT
#                         with the test CA's certificate; what is not trojan
#                         goes on to nginx's port 80 (after tb_ca)
#   tb_reality PORT [ARGS...]
#                         the REALITY test server ($TVPN_BIN/tests/reality_server,
#                         tests/integration/stealth/server) on all internet
#                         addresses at PORT, for the name $TB_HOST, short id
#                         $TB_REALITY_SHORT_ID, user $TB_REALITY_ID and time
#                         stamps within 60 s; its key pair is made once, the
#                         public key in $TB_REALITY_PUBLIC; a client without the
#                         proof, or any prober, goes on byte for byte to nginx's
#                         443 (after tb_nginx); ARGS go to the server
#                         (--clock-skew S); its pid is remembered as realityPORT
#   tb_ss PORT METHOD PASSWORD [udp]
#                         a Shadowsocks server (ss-server) on $TB_SVC_V4,
#                         10.250.0.2 and $TB_SVC_V6 at PORT, TCP and UDP
#                         (with "udp", UDP only: beside a forwarder of the
#                         stream at PORT)
#   tb_wireguard          a WireGuard server (wireguard-go + wg) in internet at
#                         10.250.0.2:51820, device $TB_WG_DEV with 10.253.0.1/24
#                         and fd53::1/64, MTU 1420, and one peer, the client at
#                         10.253.0.2 and fd53::2; keys in $TB_WG_SERVER_PUB,
#                         $TB_WG_CLIENT_KEY, $TB_WG_CLIENT_PUB
#   tb_wireguard_restart  stops that server and starts it again with the same
#                         keys and configuration, without its sessions
#   tb_v2ray CONFIG       v2ray as a server in internet with the JSON CONFIG
#                         (checked with -test first); waits for each inbound's
#                         port (on its "listen", else $TB_SVC_V4); its pid is
#                         remembered as v2ray, v2ray2, ...
#   tb_dns NAME ADDR ARGS...  a name server (dnsmasq, no upstream, no hosts
#                         file) in internet on ADDR:53, with its records and
#                         further listen addresses in ARGS; waits until it answers
#   tb_start NAME NS CMD...  runs CMD in namespace NS in the background; its
#                         pid is remembered under NAME; output in $TB_DIR/NAME.log
#   tb_stop NAME          stops it (TERM, then KILL)
#   tb_wait_port NS ADDR PORT   waits up to 5 s until ADDR:PORT accepts in NS
#   tb_client CMD...      runs CMD in the client namespace
#   wait_exit PID SECONDS LOG   waits a bounded time for PID to end (see
#                         wait_exit.sh)
#   tb_cleanup            stops every peer and removes the namespaces,
#                         /etc/netns entries and $TB_DIR
#
# Nothing touches the host's own network: every address is a test address in
# the two namespaces, and there is no uplink.

source "$(dirname "${BASH_SOURCE[0]}")/wait_exit.sh"

TB_HOST=check.test
TB_C_V4=10.250.0.1
TB_C_V6=fd50::1
TB_SVC_V4=10.251.0.1
TB_SVC_V6=fd51::1

tb_init() {
  TB_ID="${1:-tb}$$"
  TB_C="$TB_ID-c"
  TB_I="$TB_ID-i"
  TB_G="$TB_ID-g"
  TB_DIR=$(mktemp -d "/tmp/testbed-$TB_ID-XXXX")
  declare -gA TB_PIDS=()
  trap tb_cleanup EXIT
}

# A veth from client to internet: client .1 and ::1, internet .2 and ::2 of
# the given /24 and /64 prefixes ("10.250.0", "fd50").
tb_link() {
  local c=$1 i=$2 v4=$3 v6=$4
  ip link add "$c" type veth peer name "$i"
  ip link set "$c" netns "$TB_C"
  ip link set "$i" netns "$TB_I"
  ip -n "$TB_C" addr add "$v4.1/24" dev "$c"
  ip -n "$TB_C" addr add "$v6::1/64" dev "$c" nodad
  ip -n "$TB_I" addr add "$v4.2/24" dev "$i"
  ip -n "$TB_I" addr add "$v6::2/64" dev "$i" nodad
  ip -n "$TB_C" link set "$c" up
  ip -n "$TB_I" link set "$i" up
}

tb_netns() {
  ip netns add "$TB_C"
  ip netns add "$TB_I"
  tb_link "${TB_ID}c" "${TB_ID}i" 10.250.0 fd50
  ip -n "$TB_I" addr add "$TB_SVC_V4/32" dev lo
  ip -n "$TB_I" addr add "$TB_SVC_V6/128" dev lo
  local ns
  for ns in "$TB_C" "$TB_I"; do
    ip -n "$ns" link set lo up
  done
  ip -n "$TB_C" route add default via 10.250.0.2
  ip -n "$TB_C" -6 route add default via fd50::2
  for ns in "$TB_C" "$TB_I"; do
    mkdir -p "/etc/netns/$ns"
    printf '127.0.0.1 localhost\n::1 localhost\n%s %s\n%s %s\n' \
      "$TB_SVC_V4" "$TB_HOST" "$TB_SVC_V6" "$TB_HOST" >"/etc/netns/$ns/hosts"
  done
}

tb_guest() {
  ip netns add "$TB_G"
  ip link add "${TB_ID}g" type veth peer name "${TB_ID}h"
  ip link set "${TB_ID}g" netns "$TB_C"
  ip link set "${TB_ID}h" netns "$TB_G"
  ip -n "$TB_C" addr add 10.254.0.1/24 dev "${TB_ID}g"
  ip -n "$TB_G" addr add 10.254.0.2/24 dev "${TB_ID}h"
  ip -n "$TB_C" link set "${TB_ID}g" up
  ip -n "$TB_G" link set lo up
  ip -n "$TB_G" link set "${TB_ID}h" up
  ip -n "$TB_G" route add default via 10.254.0.1
  ip netns exec "$TB_C" sysctl -qw net.ipv4.ip_forward=1
  ip -n "$TB_I" route add 10.254.0.0/24 via 10.250.0.1
  mkdir -p "/etc/netns/$TB_G"
  cp "/etc/netns/$TB_C/hosts" "/etc/netns/$TB_G/hosts"
}

tb_uplinks() {
  TB_UP1="${TB_ID}c"
  TB_UP2="${TB_ID}d"
  ip netns exec "$TB_I" sysctl -qw net.ipv4.conf.all.arp_ignore=1
  tb_link "$TB_UP2" "${TB_ID}j" 10.248.0 fd48
}

tb_uplink() {
  if [ "$1" == 1 ]; then
    ip -n "$TB_C" route replace default via 10.250.0.2 dev "$TB_UP1"
    ip -n "$TB_C" -6 route replace default via fd50::2 dev "$TB_UP1"
  else
    ip -n "$TB_C" route replace default via 10.248.0.2 dev "$TB_UP2"
    ip -n "$TB_C" -6 route replace default via fd48::2 dev "$TB_UP2"
  fi
}

tb_offline() {
  ip -n "$TB_C" route del default 2>/dev/null || true
  ip -n "$TB_C" -6 route del default 2>/dev/null || true
}

tb_ca() {
  local d=$TB_DIR
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$d/ca.key" -out "$d/ca.crt" \
    -days 2 -subj "/CN=Test CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$d/server.key" -out "$d/server.csr" \
    -subj "/CN=$TB_HOST" 2>/dev/null
  printf 'subjectAltName=DNS:%s,IP:%s,IP:%s\nextendedKeyUsage=serverAuth\n' "$TB_HOST" "$TB_SVC_V4" "$TB_SVC_V6" >"$d/ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/ca.crt" -CAkey "$d/ca.key" -CAcreateserial -days 2 \
    -extfile "$d/ext" -out "$d/server.crt" 2>/dev/null
}

tb_nginx() {
  local d=$TB_DIR/nginx
  mkdir -p "$d/logs"
  cat >"$d/nginx.conf" <<CONF
daemon off;
user root;
worker_processes 1;
pid $d/nginx.pid;
error_log $d/logs/error.log;
events { worker_connections 256; }
http {
  access_log $d/logs/access.log;
  client_body_temp_path $d/body;
  proxy_temp_path $d/proxy;
  fastcgi_temp_path $d/fastcgi;
  uwsgi_temp_path $d/uwsgi;
  scgi_temp_path $d/scgi;
  server {
    listen $TB_SVC_V4:80;
    listen [$TB_SVC_V6]:80;
    listen $TB_SVC_V4:443 ssl;
    listen [$TB_SVC_V6]:443 ssl;
    listen $TB_SVC_V4:4443 ssl http2;
    ssl_certificate $TB_DIR/server.crt;
    ssl_certificate_key $TB_DIR/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    location = /generate_204 { return 204; }
    location = /redirect { return 302 /generate_204; }
    location = /cdn-cgi/trace { default_type text/plain; return 200 "fl=1\nip=\$remote_addr\nloc=XX\nwarp=off\n"; }
    location /big { alias $TB_DIR/big; }
  }
}
CONF
  tb_start nginx "$TB_I" nginx -c "$d/nginx.conf" -p "$d"
  tb_wait_port "$TB_I" "$TB_SVC_V4" 443
}

tb_socks() {
  local port=$1 user=${2:-} pass=${3:-}
  local auth=()
  [[ -n $user ]] && auth=(-u "$user" -P "$pass")
  tb_start "socks$port" "$TB_I" microsocks -i :: -p "$port" "${auth[@]}"
  tb_wait_port "$TB_I" "$TB_SVC_V4" "$port"
}

tb_http_proxy() {
  local port=$1 user=${2:-} pass=${3:-}
  local conf=$TB_DIR/tinyproxy$port.conf
  printf 'Port %s\nTimeout 30\nMaxClients 64\nLogLevel Error\nConnectPort 80\nConnectPort 443\n' "$port" >"$conf"
  [[ -n $user ]] && printf 'BasicAuth %s %s\n' "$user" "$pass" >>"$conf"
  tb_start "http$port" "$TB_I" tinyproxy -d -c "$conf"
  tb_wait_port "$TB_I" "$TB_SVC_V4" "$port"
}

tb_dante() {
  local port=$1
  local conf=$TB_DIR/danted$port.conf
  cat >"$conf" <<CONF
logoutput: $TB_DIR/danted$port.log
internal: $TB_SVC_V4 port = $port
external: $TB_SVC_V4
socksmethod: none
clientmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }
socks pass {
  from: 0.0.0.0/0 to: 0.0.0.0/0
  command: bind connect udpassociate bindreply udpreply
  log: error
}
CONF
  tb_start "dante$port" "$TB_I" danted -f "$conf" -p "$TB_DIR/danted$port.pid"
  tb_wait_port "$TB_I" "$TB_SVC_V4" "$port"
}

tb_v2ray_tls() {
  printf '{"security":"tls","tlsSettings":{"certificates":[{"certificateFile":"%s","keyFile":"%s"}]}}' \
    "$TB_DIR/server.crt" "$TB_DIR/server.key"
}

tb_grpc() {
  local port=$1 service=$2 target=$3 target_port=$4 tls=()
  [[ ${5:-} == tls ]] && tls=("$TB_DIR/server.crt" "$TB_DIR/server.key")
  # Debian's interpreter: python3-grpcio is installed for it.
  tb_start "grpc$port" "$TB_I" /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/grpc_forwarder.py" \
    "$TB_SVC_V4" "$port" "$service" "$target" "$target_port" "${tls[@]}"
  tb_wait_port "$TB_I" "$TB_SVC_V4" "$port"
}

tb_httpupgrade() {
  local tls=()
  [[ ${5:-} == tls ]] && tls=("$TB_DIR/server.crt" "$TB_DIR/server.key")
  tb_start "upgrade$1" "$TB_I" python3 "$(dirname "${BASH_SOURCE[0]}")/upgrade_forwarder.py" "$TB_SVC_V4" "${@:1:4}" "${tls[@]}"
  tb_wait_port "$TB_I" "$TB_SVC_V4" "$1"
}

tb_trojan() {
  local port=$1 password=$2
  local conf=$TB_DIR/trojan$port.json
  # log_level 2: level 1 writes the password to the log.
  cat >"$conf" <<CONF
{"run_type": "server", "local_addr": "::", "local_port": $port, "remote_addr": "$TB_SVC_V4", "remote_port": 80,
 "password": ["$password"], "log_level": 2,
 "ssl": {"cert": "$TB_DIR/server.crt", "key": "$TB_DIR/server.key", "alpn": ["http/1.1"]}}
CONF
  tb_start "trojan$port" "$TB_I" trojan -c "$conf"
  tb_wait_port "$TB_I" "$TB_SVC_V4" "$port"
}

TB_REALITY_ID=5a1c9e2b-7d4f-4e6a-9b3c-1f2e3d4c5b6a
TB_REALITY_SHORT_ID=6ba85179e30d4fc2
tb_reality() {
  local port=$1
  shift
  if [[ -z ${TB_REALITY_PUBLIC:-} ]]; then
    local keys
    keys=$("$TVPN_BIN/tests/reality_server" keys)
    TB_REALITY_PRIVATE=$(sed -n 's/^private //p' <<<"$keys")
    TB_REALITY_PUBLIC=$(sed -n 's/^public //p' <<<"$keys")
  fi
  tb_start "reality$port" "$TB_I" "$TVPN_BIN/tests/reality_server" serve --listen "[::]:$port" \
    --private-key "$TB_REALITY_PRIVATE" --id "$TB_REALITY_ID" --server-name "$TB_HOST" \
    --short-id "$TB_REALITY_SHORT_ID" --max-time-diff 60 --fallback "$TB_SVC_V4:443" "$@"
  tb_wait_port "$TB_I" "$TB_SVC_V4" "$port"
}

tb_ss() {
  local port=$1 method=$2 password=$3 udp=-u
  [[ ${4:-} == udp ]] && udp=-U
  # Each address bound on its own: a socket on 0.0.0.0 would answer UDP
  # from the veth address, not the one the client sent to.
  tb_start "ss$port$udp" "$TB_I" ss-server -s "$TB_SVC_V4" -s 10.250.0.2 -s "$TB_SVC_V6" -p "$port" -k "$password" -m "$method" $udp
  if [[ $udp == -u ]]; then tb_wait_port "$TB_I" "$TB_SVC_V4" "$port"; return; fi
  local i
  for i in $(seq 50); do
    [[ -n $(ip netns exec "$TB_I" ss -Hlun "sport = :$port") ]] && return 0
    sleep 0.1
  done
  echo "testbed: no UDP socket at port $port in $TB_I" >&2
  return 1
}

tb_wireguard() {
  TB_WG_DEV=${TB_ID}w
  # Private keys are for the owner's eyes only (wg warns otherwise).
  (umask 077 && wg genkey >"$TB_DIR/wg-server.key" && wg genkey >"$TB_DIR/wg-client.key")
  TB_WG_SERVER_PUB=$(wg pubkey <"$TB_DIR/wg-server.key")
  TB_WG_CLIENT_KEY=$(cat "$TB_DIR/wg-client.key")
  TB_WG_CLIENT_PUB=$(wg pubkey <"$TB_DIR/wg-client.key")
  tb_wireguard_up
}

tb_wireguard_restart() {
  tb_stop wireguard-go
  local i
  for i in $(seq 50); do
    ip -n "$TB_I" link show "$TB_WG_DEV" >/dev/null 2>&1 || break
    sleep 0.1
  done
  rm -f "/var/run/wireguard/$TB_WG_DEV.sock"
  tb_wireguard_up
}

tb_wireguard_up() {
  tb_start wireguard-go "$TB_I" wireguard-go -f "$TB_WG_DEV"
  local i
  for i in $(seq 50); do
    [[ -S /var/run/wireguard/$TB_WG_DEV.sock ]] && break
    sleep 0.1
  done
  ip netns exec "$TB_I" wg set "$TB_WG_DEV" listen-port 51820 private-key "$TB_DIR/wg-server.key" \
    peer "$TB_WG_CLIENT_PUB" allowed-ips 10.253.0.2/32,fd53::2/128
  ip -n "$TB_I" addr add 10.253.0.1/24 dev "$TB_WG_DEV"
  ip -n "$TB_I" addr add fd53::1/64 dev "$TB_WG_DEV" nodad
  ip -n "$TB_I" link set "$TB_WG_DEV" mtu 1420 up
}

tb_v2ray() {
  local n=$(( ${TB_V2RAY_COUNT:-0} + 1 ))
  TB_V2RAY_COUNT=$n
  local name=v2ray$([[ $n == 1 ]] || echo "$n")
  local conf=$TB_DIR/$name.json
  printf '%s' "$1" >"$conf"
  ip netns exec "$TB_I" v2ray -test -config "$conf" >"$TB_DIR/$name-test.log" 2>&1 ||
    { cat "$TB_DIR/$name-test.log" >&2; return 1; }
  tb_start "$name" "$TB_I" v2ray -config "$conf"
  local port listen
  while read -r port listen; do
    tb_wait_port "$TB_I" "${listen:-$TB_SVC_V4}" "$port"
  done < <(jq -r '.inbounds[] | "\(.port) \(.listen // "")"' "$conf")
}

tb_dns() {
  local name=$1 addr=$2
  shift 2
  tb_start "$name" "$TB_I" dnsmasq --keep-in-foreground --no-resolv --no-hosts --conf-file=/dev/null --pid-file= \
    --bind-interfaces --listen-address="$addr" "$@"
  tb_wait_port "$TB_I" "$addr" 53
}

tb_start() {
  local name=$1 ns=$2
  shift 2
  ip netns exec "$ns" "$@" >"$TB_DIR/$name.log" 2>&1 &
  TB_PIDS[$name]=$!
}

tb_stop() {
  local pid=${TB_PIDS[$1]:-}
  [[ -z $pid ]] && return 0
  kill "$pid" 2>/dev/null || true
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset "TB_PIDS[$1]"
}

tb_wait_port() {
  local ns=$1 addr=$2 port=$3 i
  for i in $(seq 50); do
    ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/$addr/$port" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "testbed: nothing listens on $addr:$port in $ns" >&2
  return 1
}

tb_client() { ip netns exec "$TB_C" "$@"; }

tb_cleanup() {
  local name
  for name in "${!TB_PIDS[@]}"; do tb_stop "$name"; done
  local ns
  for ns in "$TB_C" "$TB_I" "$TB_G"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  done
  [[ -n ${TB_WG_DEV:-} ]] && rm -f "/var/run/wireguard/$TB_WG_DEV.sock"
  rm -rf "$TB_DIR"
}
