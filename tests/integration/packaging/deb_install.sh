#!/usr/bin/env bash
# The Debian package in a throw-away Debian root: it installs with its
# dependencies, both programs answer, the unit file is in place, and removing
# it runs the service's clean-up (a planted firewall table goes away).
# Packages come from the machine's own Debian mirror and apt cache; the
# install and removal run in a private network namespace, so nothing the
# maintainer scripts do can reach the host's network.
set -euo pipefail
build=$(dirname "$TVPN_BIN")
work=$(mktemp -d /tmp/tvpn-deb-XXXXXX)
root=$work/root
cleanup() {
  umount -R "$root/var/cache/apt/archives" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >/dev/null
deb=$(ls "$work"/pkg/tembrinvpn_1.0.0_amd64.deb)

mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
mirror=${mirror:-http://deb.debian.org/debian}
debootstrap --variant=minbase --cache-dir=/var/cache/apt/archives bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log"; exit 1; }

cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/var/cache/apt/archives"
mount --bind /var/cache/apt/archives "$root/var/cache/apt/archives"
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
# The apt cache is the machine's own: its lock may be held by the host's apt.
in_root apt-get -o Debug::NoLocking=true update -qq
in_root apt-get -o Debug::NoLocking=true install -y -qq --download-only /tmp/tembrinvpn_1.0.0_amd64.deb >/dev/null

export root
unshare -n -m --propagation private bash -euo pipefail -c '
  in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
  mount -t proc proc "$root/proc"
  # Everything is in the cache now; this step has no network to reach.
  in_root apt-get -o Debug::NoLocking=true install -y -qq /tmp/tembrinvpn_1.0.0_amd64.deb >/dev/null 2>"$root/tmp/apt.err" || { cat "$root/tmp/apt.err"; exit 1; }
  fail=0
  [[ $(in_root tembrinvpn version) == "tembrinvpn 1.0.0" ]] || { echo "tembrinvpn version: $(in_root tembrinvpn version)"; fail=1; }
  [[ $(in_root /usr/libexec/tembrinvpn/service version) == 1.0.0 ]] || { echo "service version failed"; fail=1; }
  [[ -f $root/lib/systemd/system/tembrinvpn.service ]] || { echo "no unit file"; fail=1; }
  # What a crashed service could leave behind; removal must take it away.
  in_root nft add table inet tembrinvpn
  in_root apt-get -o Debug::NoLocking=true remove -y -qq tembrinvpn >/dev/null
  [[ ! -e $root/usr/bin/tembrinvpn ]] || { echo "tembrinvpn still installed"; fail=1; }
  if in_root nft list table inet tembrinvpn >/dev/null 2>&1; then echo "removal left the firewall table"; fail=1; fi
  umount "$root/proc"
  exit $fail
'
