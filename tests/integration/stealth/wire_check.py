"""What an observer of a capture sees of the connections to one server port.

    wire_check.py PCAP PORT NAME SECRET_HEX...

For every TCP connection to PORT in the capture (Ethernet, IPv4 or IPv6):
the client's first record is a ClientHello naming NAME with TLS 1.3 among
its versions, the server's first is a ServerHello choosing TLS 1.3, and
every later record both ways is a change_cipher_spec or encrypted
application data; no SECRET (hex bytes) appears in either direction.
Prints "ok N" for N connections checked, or what broke the rule.
"""
import struct
import sys


def packets(path):
    data = open(path, "rb").read()
    at = 24
    while at + 16 <= len(data):
        size = struct.unpack_from("<I", data, at + 8)[0]
        yield data[at + 16:at + 16 + size]
        at += 16 + size


def tcp_segments(path):
    for frame in packets(path):
        kind = struct.unpack_from(">H", frame, 12)[0]
        ip = frame[14:]
        if kind == 0x0800 and ip[9] == 6:
            src, dst, tcp = ip[12:16], ip[16:20], ip[(ip[0] & 15) * 4:]
        elif kind == 0x86DD and ip[6] == 6:
            src, dst, tcp = ip[8:24], ip[24:40], ip[40:]
        else:
            continue
        sport, dport, seq = struct.unpack_from(">HHI", tcp, 0)
        flags = tcp[13]
        yield (src, sport), (dst, dport), seq, flags, tcp[(tcp[12] >> 4) * 4:]


def streams(path, port):
    """{(client, direction): bytes in order}, direction "up" or "down"."""
    parts = {}
    for a, b, seq, flags, payload in tcp_segments(path):
        up = b[1] == port
        if not up and a[1] != port:
            continue
        key = (a if up else b, "up" if up else "down")
        s = parts.setdefault(key, {"start": None, "seq": {}})
        if flags & 2:  # SYN
            s["start"] = seq + 1
        elif payload:
            s["seq"][seq] = payload
    out = {}
    for key, s in parts.items():
        if s["start"] is None:
            continue
        data, next_seq = b"", s["start"]
        for seq in sorted(s["seq"]):
            payload = s["seq"][seq]
            if seq <= next_seq < seq + len(payload):
                data += payload[next_seq - seq:]
                next_seq = seq + len(payload)
        out[key] = data
    return out


def records(data):
    at = 0
    while at + 5 <= len(data):
        kind, length = data[at], struct.unpack_from(">H", data, at + 3)[0]
        yield kind, data[at + 5:at + 5 + length]
        at += 5 + length


def extensions(body, at):
    end = at + 2 + struct.unpack_from(">H", body, at)[0]
    at += 2
    while at + 4 <= end:
        kind, length = struct.unpack_from(">HH", body, at)
        yield kind, body[at + 4:at + 4 + length]
        at += 4 + length


def check_hello(message, name):
    body = message[4:]
    at = 34
    at += 1 + body[at]
    at += 2 + struct.unpack_from(">H", body, at)[0]
    at += 1 + body[at]
    ext = dict(extensions(body, at))
    if name.encode() not in ext.get(0, b""):
        return "the ClientHello does not name " + name
    versions = ext.get(43, b"")
    if b"\x03\x04" not in [versions[i:i + 2] for i in range(1, len(versions), 2)]:
        return "the ClientHello does not offer TLS 1.3"
    return None


def check_server_hello(message):
    body = message[4:]
    at = 34
    at += 1 + body[at]
    at += 3  # the suite and the compression method
    if dict(extensions(body, at)).get(43) != b"\x03\x04":
        return "the ServerHello does not choose TLS 1.3"
    return None


def check(data, first, secrets):
    found = list(records(data))
    # The hello may come in more than one record.
    hello = b""
    while found and found[0][0] == 22:
        hello += found.pop(0)[1]
    if not hello:
        return "the first record is no handshake"
    problem = first(hello)
    if problem:
        return problem
    for kind, _ in found:
        if kind not in (20, 23):
            return "a record of type %d after the hello" % kind
    for s in secrets:
        if s in data:
            return "a secret in the clear"
    return None


def main():
    path, port, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    secrets = [bytes.fromhex(s) for s in sys.argv[4:]]
    found = streams(path, port)
    clients = {c for c, _ in found}
    for c in clients:
        for direction, first in (("up", lambda m: check_hello(m, name)), ("down", check_server_hello)):
            problem = check(found.get((c, direction), b""), first, secrets)
            if problem:
                print("port %d: %s (%s)" % (c[1], problem, direction))
                return 1
    print("ok %d" % len(clients))
    return 0


if __name__ == "__main__":
    sys.exit(main())
