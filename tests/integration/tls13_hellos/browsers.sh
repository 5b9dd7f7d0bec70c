#!/usr/bin/env bash
# Real browsers' ClientHellos against ours. Debian's chromium and firefox-esr
# open https://hello.test/ headless, each with a fresh profile, in a network
# namespace of their own that has nothing but a loopback (no route out: the
# browsers' background connections go nowhere); a capturing server there
# records the first hello and closes. The comparison of our "chrome" and
# "firefox" shapes with them is tls13_hellos_compare.
set -euo pipefail
source "$TVPN_SRC/testbed/testbed.sh"
here=$(dirname "$0")

tb_init hb
# The client namespace alone, without the testbed's veth and routes.
ip netns add "$TB_C"
ip -n "$TB_C" link set lo up
addr=10.252.0.1
ip -n "$TB_C" addr add "$addr/32" dev lo
mkdir -p "/etc/netns/$TB_C"
printf '127.0.0.1 localhost\n%s hello.test\n' "$addr" >"/etc/netns/$TB_C/hosts"
url=https://hello.test/

# capture NAME CMD...: runs the browser command until the server has the
# first hello (at most 60 s), then stops both; the hello is $TB_DIR/NAME.bin.
capture() {
  local name=$1
  shift
  local out=$TB_DIR/$name
  mkdir -p "$out"
  tb_start "$name-server" "$TB_C" python3 "$here/capture_server.py" "$addr" 443 "$out"
  tb_wait_port "$TB_C" "$addr" 443
  tb_start "$name" "$TB_C" env HOME="$TB_DIR/$name-home" "$@"
  local i
  for i in $(seq 600); do
    [[ -f $out/hello-1.bin ]] && break
    sleep 0.1
  done
  tb_stop "$name"
  tb_stop "$name-server"
  # The browser's helper processes outlive a stopped parent.
  ip netns pids "$TB_C" | xargs -r kill -9 2>/dev/null || true
  if [[ ! -f $out/hello-1.bin ]]; then
    echo "no ClientHello from $name within 60 s; its output:" >&2
    tail -20 "$TB_DIR/$name.log" >&2
    return 1
  fi
  cp "$out/hello-1.bin" "$TB_DIR/$name.bin"
}

mkdir -p "$TB_DIR/chromium-home" "$TB_DIR/firefox-esr-home" "$TB_DIR/firefox-profile"
capture chromium chromium --headless=new --no-sandbox --no-first-run --user-data-dir="$TB_DIR/chromium-profile" \
  --host-resolver-rules="MAP hello.test $addr" --screenshot="$TB_DIR/chromium.png" "$url"
capture firefox-esr firefox-esr --headless --no-remote --profile "$TB_DIR/firefox-profile" \
  --screenshot "$TB_DIR/firefox.png" "$url"

echo "$(chromium --version 2>/dev/null): a hello of $(stat -c %s "$TB_DIR/chromium.bin") bytes"
echo "$(firefox-esr --version 2>/dev/null): a hello of $(stat -c %s "$TB_DIR/firefox-esr.bin") bytes"
TVPN_CHROMIUM_HELLO=$TB_DIR/chromium.bin TVPN_FIREFOX_HELLO=$TB_DIR/firefox-esr.bin \
  TVPN_CHROMIUM_VERSION="$(chromium --version 2>/dev/null)" TVPN_FIREFOX_VERSION="$(firefox-esr --version 2>/dev/null)" \
  "$TVPN_BIN/tests/tls13_hellos_compare"
