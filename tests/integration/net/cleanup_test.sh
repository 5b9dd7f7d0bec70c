#!/bin/bash
# After a crash, as root in a private mount and network namespace: a planted
# table and DNS backup are undone by `service cleanup`, /etc/resolv.conf comes
# back byte for byte, and a second run finds nothing and prints nothing; the
# service's start-up recovery does the same before it listens.
set -euo pipefail
work=$(mktemp -d /tmp/tvpn-cleanup-XXXXXX)
trap 'rm -rf "$work"' EXIT
export SERVICE="$TVPN_BIN/service" WORK="$work"

unshare -m -n --propagation private bash -euo pipefail -c '
source "$TVPN_SRC/testbed/wait_exit.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
ip link set lo up
mkdir -p "$WORK/varlib/tembrinvpn" "$WORK/bin"
mount --bind "$WORK/varlib" /var/lib
printf "# the host own\nnameserver 10.0.0.53\nsearch example.test\n" > "$WORK/own"
cp "$WORK/own" "$WORK/resolv.conf"
mount --bind "$WORK/resolv.conf" /etc/resolv.conf
mount -t tmpfs tmpfs /run

# A resolvectl stand-in first on the search path, so no real one is asked.
printf "#!/bin/sh\necho \"\$*\" >> %s/calls\n" "$WORK" > "$WORK/bin/resolvectl"
chmod +x "$WORK/bin/resolvectl"
export PATH="$WORK/bin:$PATH"

# What a crashed connection leaves: the replacement file, the backup, the table.
crash() {
printf "# Written by TembrinVPN while connected; restored on disconnect.\nnameserver 1.1.1.1\nnameserver 9.9.9.9\n" > /etc/resolv.conf
printf "%s" "{\"content\":\"# the host own\\nnameserver 10.0.0.53\\nsearch example.test\\n\"}" > /var/lib/tembrinvpn/resolv.conf.backup
chmod 600 /var/lib/tembrinvpn/resolv.conf.backup
nft -f - <<RULES
table inet tembrinvpn {
  chain output {
    type filter hook output priority -10; policy accept;
    oifname "lo" accept
    reject with icmpx type admin-prohibited
  }
}
RULES
}
restored() {
  cmp /etc/resolv.conf "$WORK/own" || fail "$1: resolv.conf not restored: $(cat /etc/resolv.conf)"
  [ ! -e /var/lib/tembrinvpn/resolv.conf.backup ] || fail "$1: backup left behind"
  [ -z "$(nft list tables)" ] || fail "$1: table left behind: $(nft list tables)"
}

crash
out=$("$SERVICE" cleanup) || fail "cleanup exited with $?"
[[ "$out" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ dns:\ restored$ ]] || fail "output: $out"
restored cleanup
[ "$(cat "$WORK/calls")" = "revert tembrinvpn0" ] || fail "resolvectl calls: $(cat "$WORK/calls")"

out=$("$SERVICE" cleanup) || fail "second cleanup exited with $?"
[ -z "$out" ] || fail "second cleanup printed: $out"
cmp /etc/resolv.conf "$WORK/own" || fail "second cleanup changed resolv.conf"

crash
"$SERVICE" run > "$WORK/service.log" 2>&1 &
pid=$!
trap "kill $pid 2>/dev/null || true" EXIT
for _ in $(seq 100); do grep -q " listening on " "$WORK/service.log" && break; sleep 0.1; done
grep -q " listening on " "$WORK/service.log" || fail "service did not start: $(cat "$WORK/service.log")"
restored start-up
first=$(head -n 2 "$WORK/service.log" | cut -c21-)
[ "$first" = "dns: restored
service 1.0.0 listening on /run/tembrinvpn/service.sock" ] || fail "start-up log: $(cat "$WORK/service.log")"
kill -TERM $pid
wait_exit $pid 30 "$WORK/service.log" || fail "service did not stop"
wait $pid || fail "service exited with $?"
'
echo "cleanup: ok"
