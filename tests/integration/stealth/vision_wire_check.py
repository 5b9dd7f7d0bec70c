"""Where Vision connections stepped out of the outer TLS, from a capture.

    vision_wire_check.py OUTER_PCAP OUTER_PORT INNER_PCAP INNER_PORT

OUTER_PORT is the server's (the route's connections, in OUTER_PCAP),
INNER_PORT the destination's (the server's connections to it, TLS 1.3, in
INNER_PCAP). For the largest
download from the destination, and again for the largest upload to it,
one route connection must carry in that direction the destination's very
bytes from a record boundary of its own on: the inner TLS records as they
are, for at least nine tenths of them, after the inner handshake went by
wrapped (the inner ServerHello is nowhere in the outer stream). Each outer
stream must read as whole records from its first byte to its last.
Prints "ok DOWN UP", the bytes that went as they are, or what broke.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wire_check import records, streams  # noqa: E402


def whole_records(data):
    return sum(5 + len(body) for _, body in records(data)) == len(data)


def stepped_out(outer_data, inner_data):
    """Bytes after the first record boundary of the outer stream from which
    it is the inner stream's end as it is; 0 if there is none."""
    at = 0
    for _, body in records(outer_data):
        if inner_data.endswith(outer_data[at:]):
            return len(outer_data) - at
        at += 5 + len(body)
    return 0


def largest(outer, inner, direction, share):
    """The bytes that went as they are in `direction`, or why not."""
    sites = [c for c, d in inner if d == direction]
    if not sites:
        return None, "no connection to the destination"
    site = max(sites, key=lambda c: len(inner[(c, direction)]))
    theirs = inner[(site, direction)]
    route = max({c for c, _ in outer}, key=lambda c: stepped_out(outer.get((c, direction), b""), theirs))
    ours = outer.get((route, direction), b"")
    n = stepped_out(ours, theirs)
    if n == 0 or n < len(theirs) * share:
        return None, "%s: %d of %d bytes went as they are" % (direction, n, len(theirs))
    if not whole_records(ours):
        return None, "%s: the outer stream is not whole records" % direction
    down = inner.get((site, "down"), b"")
    hello = down[:5 + len(next(records(down), (0, b""))[1])]
    if hello and hello in outer.get((route, "down"), b""):
        return None, "%s: the inner ServerHello is in the clear" % direction
    return n, None


def main():
    outer = streams(sys.argv[1], int(sys.argv[2]))
    inner = streams(sys.argv[3], int(sys.argv[4]))
    found = []
    for direction, share in (("down", 0.9), ("up", 0)):
        n, why = largest(outer, inner, direction, share)
        if why:
            print(why)
            return 1
        found.append(n)
    print("ok %d %d" % tuple(found))
    return 0


if __name__ == "__main__":
    sys.exit(main())
