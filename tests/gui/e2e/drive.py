# The running app driven as a user would, through its accessible names:
# privacy notice, sign-in with the code the backend sent, home, a location
# picked, connect, the tray menu's status line, a request through the
# tunnel, the settings page, disconnect, sign-out with the slot freed.
# A screenshot of every step goes to the output folder.
#
# Usage: drive.py --out DIR --codes FILE --email ADDR --tray FILE --ca FILE
#                 --trace URL --own-ip ADDR --api URL --location NAME
#                 --exit ADDR [--exit ADDR...]
import argparse
import json
import os
import re
import subprocess
import sys
import urllib.request

import dbus

sys.path.insert(0, os.path.join(os.environ["TVPN_SRC"], "testbed"))
from app_ui import Failed, node, press, showing, shot as save, wait  # noqa: E402

parser = argparse.ArgumentParser()
for name in ("out", "codes", "email", "tray", "ca", "trace", "own-ip", "own-ip6", "api", "location"):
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


def backend_requests():
    with urllib.request.urlopen(args.api + "/__dev/requests", timeout=10) as reply:
        return json.load(reply)["requests"]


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

    step("pick a location")
    press("Location")
    node("heading", "LOCATIONS")
    shot("locations")
    press(args.location)
    picked = f"{args.location}, Selected"
    wait(f"the picker to read {picked!r}", lambda: node("push button", "Location").description == picked)

    step("connect")
    press("CONNECT")
    node("label", "PROTECTED", 120)
    first = node("label", re.compile(r"\d\d:\d\d:\d\d")).name
    wait("the running time to advance", lambda: showing("label", re.compile(r"\d\d:\d\d:\d\d"))().name != first, 10)
    shot("protected")

    step("the tray's status line")
    labels = tray_status(rf"TembrinVPN · Protected · {re.escape(args.location)}")
    if "Disconnect" not in labels:
        raise Failed(f"no Disconnect in the tray menu: {labels}")
    print("tray:", " | ".join(labels))

    step("a request through the tunnel")
    ip = trace_ip()
    print("trace: ip=", ip, sep="")
    if ip not in args.exit:
        raise Failed(f"the trace page saw {ip}, not one of the routes' exits {args.exit}")

    step("settings while connected")
    press("Settings")
    node("heading", "SETTINGS")
    node("toggle button", "Kill switch")
    shot("settings")
    press("Back")
    node("label", "PROTECTED")

    step("disconnect")
    press("DISCONNECT")
    node("label", "UNPROTECTED", 60)
    tray_status(r"TembrinVPN · Unprotected")
    wait("the trace page to see this computer again", lambda: trace_ip() == args.own_ip, 30)
    # The app's own look-up must not be carried by the closing tunnel either.
    node("label", re.compile(re.escape(args.own_ip) + "|" + re.escape(args.own_ip6)), 30)
    shot("disconnected")

    step("sign out, freeing the slot")
    press("Account")
    node("label", args.email)
    shot("account")
    press("SIGN OUT")
    node("dialog", "Sign out")
    shot("sign-out")
    press("FREE THE SLOT")
    node("label", "SIGN IN", 60)
    shot("signed-out")
    token = os.path.join(os.environ["XDG_DATA_HOME"], "tembrinvpn", "token")
    if os.path.exists(token):
        raise Failed(f"the token stayed in {token}")
    if not any(r["method"] == "POST" and r["path"] == "/auth/logout" and json.loads(r["body"]).get("remove_device")
               for r in backend_requests()):
        raise Failed("the backend saw no sign-out that frees the slot")


try:
    run()
except Exception as e:
    print("FAIL:", e, flush=True)
    shot("failure")
    sys.exit(1)
print("all end-to-end steps passed")
