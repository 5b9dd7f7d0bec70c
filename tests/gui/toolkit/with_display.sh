#!/usr/bin/env bash
# with_display.sh [--wm] CMD ARGS...: runs CMD on a private Xvfb display (the
# server picks a free number itself, since other test runs use Xvfb at the
# same time), inside its own session bus, optionally under a window manager
# (openbox), with private runtime, cache, data and config folders. Everything
# it started is ended on exit, whatever happens.
set -euo pipefail
wm=0
if [[ ${1:-} == --wm ]]; then wm=1; shift; fi

home=$(mktemp -d /tmp/tvpn-gui.XXXXXX)
xpid=
cleanup() {
  [[ -n $xpid ]] && kill "$xpid" 2>/dev/null && wait "$xpid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT

# The server writes the display number it took once it is ready.
Xvfb -displayfd 3 -screen 0 800x800x24 -nolisten tcp 3>"$home/display" >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 200); do [[ -s $home/display ]] && break; sleep 0.05; done
d=$(tr -dc 0-9 <"$home/display")
[[ -n $d ]] || { echo "Xvfb did not start" >&2; exit 1; }

mkdir -p -m 700 "$home/run" "$home/cache" "$home/data" "$home/config"
export DISPLAY=":$d" GDK_BACKEND=x11 GTK_THEME=Adwaita GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
export XDG_RUNTIME_DIR="$home/run" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data"
export XDG_CONFIG_HOME="$home/config" XDG_CURRENT_DESKTOP= TVPN_GUI_WM=$wm
export HOME="$home"

# The window manager runs inside the session bus with the command, so it ends with it.
timeout 180 dbus-run-session -- bash -c '
  if [[ $TVPN_GUI_WM == 1 ]]; then
    openbox --sm-disable >/dev/null 2>&1 & wmpid=$!
    trap "kill $wmpid 2>/dev/null" EXIT
    # A loaded machine may take seconds to start it; a test must not begin
    # without it, or windows it maps go unmanaged.
    managed=0
    for _ in $(seq 600); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && { managed=1; break; }
      sleep 0.05
    done
    [[ $managed == 1 ]] || { echo "the window manager did not start" >&2; exit 1; }
  fi
  "$@"' with_display "$@"
