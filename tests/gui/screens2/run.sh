#!/usr/bin/env bash
# The screens' test program on a display of its own; screenshots land in
# build/test-output/screens2/.
set -euo pipefail
out=$TVPN_BIN/../test-output/screens2
mkdir -p "$out"
# Nothing may leave the machine: the backend and the web site are a closed
# loopback port, so every request fails at once.
exec "$TVPN_SRC/tests/gui/toolkit/with_display.sh" env TVPN_TEST_OUTPUT="$out" \
  TEMBRINVPN_API_URL=http://127.0.0.1:9/api TEMBRINVPN_IP_URL=http://127.0.0.1:9/trace \
  TEMBRINVPN_SITE_URL=http://127.0.0.1:9 "$TVPN_BIN/tests/gui_screens2" "$@"
