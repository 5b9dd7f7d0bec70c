#!/usr/bin/env bash
# The controls' GUI test program on a display of its own; screenshots land in
# build/test-output/ui/.
set -euo pipefail
out=$TVPN_BIN/../test-output/ui
mkdir -p "$out"
exec "$TVPN_SRC/tests/gui/toolkit/with_display.sh" env TVPN_TEST_OUTPUT="$out" "$TVPN_BIN/tests/gui_ui_controls" "$@"
