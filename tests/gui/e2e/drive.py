# The running app driven as a user would, through its accessible names:
# privacy notice, sign-in with the code the backend sent, home, connect,
# the tray menu's status line, a request through the tunnel, disconnect.
# A screenshot of every step goes to the output folder.
#
# Usage: drive.py --out DIR --codes FILE --email ADDR --tray FILE --ca FILE
#                 --trace URL --own-ip ADDR --exit ADDR [--exit ADDR...]
import argparse
import json
import os
import re
import subprocess
import sys
import time

import dbus
from gi.repository import Gio

# dogtail gives up unless accessibility is on; the test's settings are in memory.
Gio.Settings.new("org.gnome.desktop.interface").set_boolean("toolkit-accessibility", True)
from dogtail.config import config  # noqa: E402

# Whatever dogtail still logs to a file stays in the display's folders.
config.logDir = os.environ["XDG_RUNTIME_DIR"] + "/"
config.logDebugToFile = False
config.searchCutoffCount = 3
from dogtail import tree  # noqa: E402

parser = argparse.ArgumentParser()
for name in ("out", "codes", "email", "tray", "ca", "trace", "own-ip"):
    parser.add_argument("--" + name, required=True)
parser.add_argument("--exit", action="append", required=True)
args = parser.parse_args()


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
    """The showing node of that role whose name is (or, for a pattern, matches) name."""
    matches = (lambda n: re.fullmatch(name, n.name)) if isinstance(name, re.Pattern) else (lambda n: n.name == name)
    def find():
        found = app().findChildren(lambda n: n.roleName == role and matches(n) and n.showing)
        return found[0] if found else None
    return find


def node(role, name, seconds=30):
    return wait(f"{role} {name!r}", showing(role, name), seconds)


def press(name, seconds=30):
    button = node("push button", name, seconds)
    wait(f"{name!r} to be enabled", lambda: button.sensitive, seconds)
    button.doActionNamed("click")


shots = 0


def shot(name):
    global shots
    shots += 1
    time.sleep(0.5)  # past the screens' cross-fade, for a person looking at the picture
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^TembrinVPN$"],
                            capture_output=True, text=True).stdout.split()
    target = window[0] if window else "root"
    subprocess.run(["import", "-window", target, f"{args.out}/{shots:02d}-{name}.png"], check=False)


def code_sent():
    with open(args.codes) as f:
        return json.load(f).get(args.email)


def tray_menu():
    """The labels of the tray menu's top level, as the desktop's tray reads them."""
    with open(args.tray) as f:
        service, path = f.read().split()
    bus = dbus.SessionBus()
    item = bus.get_object(service, path)
    menu_path = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface="org.freedesktop.DBus.Properties")
    menu = bus.get_object(service, menu_path)
    _, (_, _, children) = menu.GetLayout(0, 1, dbus.Array([], signature="s"), dbus_interface="com.canonical.dbusmenu")
    return [str(props.get("label", "-")) for _, props, _ in children]


def tray_status(pattern):
    seen = []
    def check():
        seen[:] = tray_menu()
        return list(seen) if seen and re.fullmatch(pattern, seen[0]) else None
    try:
        return wait(f"the tray's status line to match {pattern!r}", check, 20)
    except Failed:
        raise Failed(f"the tray menu reads {seen}; wanted a status line matching {pattern!r}")


def trace_ip():
    out = subprocess.run(["curl", "-4", "-sS", "--max-time", "10", "--cacert", args.ca, args.trace],
                         capture_output=True, text=True).stdout
    found = re.search(r"^ip=(.*)$", out, re.M)
    return found.group(1) if found else None


def step(title):
    print(f"== {title}", flush=True)


def run():
    step("privacy notice")
    node("push button", "I UNDERSTAND", 60)
    shot("privacy")
    press("I UNDERSTAND")

    step("sign in with the code the backend sent")
    email = node("text", "E-mail")
    email.text = args.email
    shot("sign-in")
    press("SEND CODE")
    code_field = node("text", "Code")
    code = wait("the backend's code", code_sent)
    shot("code")
    code_field.text = code  # six digits verify without a click

    step("home")
    node("label", "UNPROTECTED", 60)
    node("push button", "CONNECT")
    shot("home")

    step("connect")
    press("CONNECT")
    node("label", "PROTECTED", 120)
    first = node("label", re.compile(r"\d\d:\d\d:\d\d")).name
    wait("the running time to advance", lambda: showing("label", re.compile(r"\d\d:\d\d:\d\d"))().name != first, 10)
    shot("protected")

    step("the tray's status line")
    labels = tray_status(r"TembrinVPN · Protected · .+")
    if "Disconnect" not in labels:
        raise Failed(f"no Disconnect in the tray menu: {labels}")
    print("tray:", " | ".join(labels))

    step("a request through the tunnel")
    ip = trace_ip()
    print("trace: ip=", ip, sep="")
    if ip not in args.exit:
        raise Failed(f"the trace page saw {ip}, not one of the routes' exits {args.exit}")

    step("disconnect")
    press("DISCONNECT")
    node("label", "UNPROTECTED", 60)
    tray_status(r"TembrinVPN · Unprotected")
    ip = wait("the trace page to see this computer again", lambda: trace_ip() == args.own_ip and trace_ip(), 30)
    shot("disconnected")


try:
    run()
except Exception as e:
    print("FAIL:", e, flush=True)
    shot("failure")
    sys.exit(1)
print("all end-to-end steps passed")
