#!/usr/bin/env python3
"""Time from "start" to "connected", split into steps seen from outside.

Runs in the service's network and mount namespaces. The service's log has
one-second stamps and no line for the rule set or the engine start, so the
steps are taken from what the host shows, each stamped when it appears:
  rules   "start" sent -> the table "inet tembrinvpn" added (nft monitor);
          includes the clean-up, the port, the document and name resolution
  engine  table -> the tunnel device added (ip monitor)
  dns     device -> /etc/resolv.conf rewritten; the rest of the engine start
          and the DNS takeover, which cannot be told apart from outside
  probe   resolv.conf -> "state" says "connected" (polled every millisecond)
Usage: connect_time.py SOCKET REQUEST_FILE ROUNDS [LABEL]
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import threading
import time


def call(path, request):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(10)
        s.connect(path)
        s.sendall(request.encode() + b"\n")
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    return json.loads(data)


class Watcher:
    """Stamps the first line matching `needle` of a monitor command."""

    def __init__(self, argv, needle):
        self.needle = needle
        self.stamp = None
        self.armed = False
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            if self.armed and self.stamp is None and self.needle in line:
                self.stamp = time.monotonic()

    def arm(self):
        self.stamp = None
        self.armed = True

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def wait_state(path, want, limit=30):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        state = call(path, '{"cmd":"state"}')
        if state.get("state") == want:
            return state
        time.sleep(0.001)
    raise SystemExit(f"no state {want!r} within {limit} s: {state}")


def one_round(path, request, tables, links):
    original = open("/etc/resolv.conf").read()
    tables.arm()
    links.arm()
    t0 = time.monotonic()
    reply = call(path, request)
    if not reply.get("ok"):
        raise SystemExit(f"start: {reply}")
    dns = None
    end = t0 + 30
    while time.monotonic() < end:
        now = time.monotonic()
        if dns is None and open("/etc/resolv.conf").read() != original:
            dns = now
        state = call(path, '{"cmd":"state"}').get("state")
        if state == "connected":
            connected = time.monotonic()
            break
        if state == "failed":
            raise SystemExit("start failed")
        time.sleep(0.001)
    else:
        raise SystemExit("not connected within 30 s")
    time.sleep(0.05)  # let the monitors' readers catch up
    if None in (tables.stamp, links.stamp, dns):
        raise SystemExit(f"a step was not seen: table={tables.stamp} device={links.stamp} dns={dns}")
    if call(path, '{"cmd":"stop"}') != {"ok": True}:
        raise SystemExit("stop failed")
    wait_state(path, "disconnected")
    while subprocess.run(["nft", "list", "table", "inet", "tembrinvpn"], capture_output=True).returncode == 0:
        time.sleep(0.01)
    ms = lambda a, b: (b - a) * 1000
    return {"rules": ms(t0, tables.stamp), "engine": ms(tables.stamp, links.stamp),
            "dns": ms(links.stamp, dns), "probe": ms(dns, connected), "total": ms(t0, connected)}


def main():
    path, request_file, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    label = sys.argv[4] if len(sys.argv) > 4 else "SOCKS route"
    request = open(request_file).read().strip()
    tables = Watcher(["nft", "monitor", "tables"], "add table inet tembrinvpn")
    links = Watcher(["ip", "monitor", "link"], "tembrinvpn0")
    time.sleep(0.2)  # both monitors subscribed
    try:
        runs = [one_round(path, request, tables, links) for _ in range(rounds)]
    finally:
        tables.close()
        links.close()
    print(f"start -> connected, {rounds} rounds, {label}, kill switch on (ms):")
    total = statistics.median(r["total"] for r in runs)
    for step in ("rules", "engine", "dns", "probe", "total"):
        values = sorted(r[step] for r in runs)
        med = statistics.median(values)
        share = f"  {med / total:6.1%} of the median total" if step != "total" else ""
        print(f"  {step:<7} median {med:8.1f}  min {values[0]:8.1f}  max {values[-1]:8.1f}{share}")


if __name__ == "__main__":
    main()
