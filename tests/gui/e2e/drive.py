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

import dbus

sys.path.insert(0, os.path.join(os.environ["TVPN_SRC"], "testbed"))
from app_ui import Failed, node, press, showing, shot as save, wait  # noqa: E402

parser = argparse.ArgumentParser()
for name in ("out", "codes", "email", "tray", "ca", "trace", "own-ip"):
    parser.add_argument("--" + name, required=True)
parser.add_argument("--exit", action="append", required=True)
args = parser.parse_args()
shots = 0


def shot(name):
    global shots
    shots += 1
    save(f"{args.out}/{shots:02d}-{name}.png")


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
