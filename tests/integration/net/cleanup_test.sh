#!/bin/bash
# `service cleanup` after a crash, as root in a private mount and network
# namespace: a planted table and a DNS backup are undone, /etc/resolv.conf
# comes back byte for byte; a second run finds nothing and prints nothing.
set -euo pipefail
work=$(mktemp -d /tmp/tvpn-cleanup-XXXXXX)
trap 'rm -rf "$work"' EXIT
export SERVICE="$TVPN_BIN/service" WORK="$work"

unshare -m -n --propagation private bash -euo pipefail -c '
fail() { echo "FAIL: $*" >&2; exit 1; }
ip link set lo up
mkdir -p "$WORK/varlib/tembrinvpn" "$WORK/bin"
mount --bind "$WORK/varlib" /var/lib
printf "# the host own\nnameserver 10.0.0.53\nsearch example.test\n" > "$WORK/own"
cp "$WORK/own" "$WORK/resolv.conf"
mount --bind "$WORK/resolv.conf" /etc/resolv.conf

# A resolvectl stand-in first on the search path, so no real one is asked.
printf "#!/bin/sh\necho \"\$*\" >> %s/calls\n" "$WORK" > "$WORK/bin/resolvectl"
chmod +x "$WORK/bin/resolvectl"
export PATH="$WORK/bin:$PATH"

# What a crashed connection leaves: the replacement file, the backup, the table.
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

out=$("$SERVICE" cleanup) || fail "cleanup exited with $?"
[[ "$out" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ dns:\ restored$ ]] || fail "output: $out"
cmp /etc/resolv.conf "$WORK/own" || fail "resolv.conf not restored: $(cat /etc/resolv.conf)"
[ ! -e /var/lib/tembrinvpn/resolv.conf.backup ] || fail "backup left behind"
[ -z "$(nft list tables)" ] || fail "table left behind: $(nft list tables)"
[ "$(cat "$WORK/calls")" = "revert tembrinvpn0" ] || fail "resolvectl calls: $(cat "$WORK/calls")"

out=$("$SERVICE" cleanup) || fail "second cleanup exited with $?"
[ -z "$out" ] || fail "second cleanup printed: $out"
cmp /etc/resolv.conf "$WORK/own" || fail "second cleanup changed resolv.conf"
'
echo "cleanup: ok"
