# The running app as assistive technology sees it (AT-SPI, through dogtail):
# waiting for what it shows, pressing its buttons, pictures of its window.
# Run with /usr/bin/python3 inside the app's session bus.
#
# As a program: app_ui.py shot-when LABEL FILE [SECONDS]
#   waits until the app shows a label with that text, then saves the window.
import os
import re
import subprocess
import sys
import time

from gi.repository import Gio

# dogtail gives up unless accessibility is on; tests keep their settings in memory.
Gio.Settings.new("org.gnome.desktop.interface").set_boolean("toolkit-accessibility", True)
from dogtail.config import config  # noqa: E402

# Whatever dogtail still logs to a file stays in the session's runtime folder.
config.logDir = os.environ["XDG_RUNTIME_DIR"] + "/"
config.logDebugToFile = False
config.logDebugToStdOut = False
config.searchCutoffCount = 3
from dogtail import tree  # noqa: E402


class Failed(Exception):
    pass


def wait(what, check, seconds=30):
    """Polls check() until it gives something true; fails after seconds."""
    end = time.monotonic() + seconds
    while True:
        try:
            got = check()
        except Exception:  # the tree changes under us while screens switch
            got = None
        if got:
            return got
        if time.monotonic() > end:
            raise Failed(f"waited {seconds} s for {what}")
        time.sleep(0.2)


def app():
    return tree.root.application("com.tembrinvpn.app")


def showing(role, name):
    """A check for the showing node of that role whose name is name (or matches it, for a pattern)."""
    matches = (lambda n: re.fullmatch(name, n.name)) if isinstance(name, re.Pattern) else (lambda n: n.name == name)

    def find():
        found = app().findChildren(lambda n: n.roleName == role and matches(n) and n.showing)
        return found[0] if found else None
    return find


def node(role, name, seconds=30):
    return wait(f"{role} {name!r}", showing(role, name), seconds)


def inside_window(n):
    """Whether the node lies within the app's window, where a person can see and click it."""
    x, y, w, h = n.extents
    fx, fy, fw, fh = app().findChildren(lambda f: f.roleName == "frame", recursive=False)[0].extents
    return w > 0 and h > 0 and fx <= x and fy <= y and x + w <= fx + fw and y + h <= fy + fh


def press(name, seconds=30):
    button = node("push button", name, seconds)
    wait(f"{name!r} to be enabled", lambda: button.sensitive, seconds)
    if not inside_window(button):
        raise Failed(f"{name!r} lies outside the window at {button.extents}")
    button.doActionNamed("click")


def shot(path):
    """Saves the app's window, after the screens' cross-fade has settled."""
    time.sleep(0.5)
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^TembrinVPN$"],
                            capture_output=True, text=True).stdout.split()
    subprocess.run(["import", "-window", window[0] if window else "root", path], check=False)


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] != "shot-when":
        sys.exit("usage: app_ui.py shot-when LABEL FILE [SECONDS]")
    try:
        node("label", sys.argv[2], float(sys.argv[4]) if len(sys.argv) > 4 else 60)
    except Failed as e:
        sys.exit(str(e))
    shot(sys.argv[3])
