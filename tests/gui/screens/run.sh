#!/usr/bin/env bash
# The screens' test program on a display of its own; screenshots land in
# build/test-output/screens/.
set -euo pipefail
out=$TVPN_BIN/../test-output/screens
mkdir -p "$out"
exec "$TVPN_SRC/tests/gui/toolkit/with_display.sh" env TVPN_TEST_OUTPUT="$out" "$TVPN_BIN/tests/gui_screens_test" "$@"
