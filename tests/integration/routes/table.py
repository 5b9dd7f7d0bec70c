#!/usr/bin/env python3
"""The route table: every protocol x transport x independent peer the
testbed has. For one GROUP (a protocol, or "service": one route of each
protocol for the service's end-to-end run) it prints the plan routes.sh
follows, one tab-separated line each:

  peer    FUNCTION ARG...             a server: a testbed function
  v2ray   CONFIG                      the v2ray server of the group's rows
  route   NAME PORT FLAGS OUTBOUND SECRET
                                      the route must work (probe, TUN);
                                      FLAGS "udp": the DNS query must reach
                                      the v2ray server as UDP
  fails   NAME CA OUTBOUND SECRET LINE
                                      the probe must fail cleanly, LINE in
                                      its output (empty: the probe's own
                                      lines only; "?LINE": LINE or those);
                                      CA "noca": no test CA
  works   NAME OUTBOUND               the probe alone must succeed
  refused NAME OUTBOUND LINE          the probe must fail, and LINE be in
                                      the log of the engine at "info"

Each route row brings its failures: a wrong id or password and, where TLS
carries it, a name the certificate lacks and a chain nobody trusts.

usage: table.py GROUP SERVER_ADDRESS CERT KEY
"""
import base64
import json
import sys

group, ADDR, CERT, KEY = sys.argv[1:5]
HOST = "check.test"
ID, WRONG_ID = "6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"
TROJAN_PASS, SS_PASS, SOCKS_USER, SOCKS_PASS = "trojan-secret-4f1c", "ss-secret-9a2e", "tvpn", "socks-secret-7b3d"
DEAD_PORT = 19999  # nothing listens there


# Protocols: the client's "settings" for a server, the v2ray inbound that
# serves it, the secret and a wrong one, and what a wrong secret logs.
class Protocol:
    def __init__(self, name, variant=None):
        self.name, self.variant = name, variant

    def secret(self, wrong=False):
        return {"vless": WRONG_ID if wrong else ID, "vmess": WRONG_ID if wrong else ID,
                "trojan": "wrong-" * wrong + TROJAN_PASS, "shadowsocks": "wrong-" * wrong + SS_PASS,
                "socks": "wrong-" * wrong + SOCKS_PASS}[self.name]

    def server(self, port, secret):
        s = {"address": ADDR, "port": port}
        if self.name == "vless":
            return {"vnext": [dict(s, users=[{"id": secret, "encryption": "none", "flow": ""}])]}
        if self.name == "vmess":
            return {"vnext": [dict(s, users=[{"id": secret, "alterId": 0, "security": self.variant}])]}
        if self.name == "trojan":
            return {"servers": [dict(s, password=secret)]}
        if self.name == "shadowsocks":
            return {"servers": [dict(s, method=self.variant, password=secret)]}
        return {"servers": [dict(s, users=[{"user": SOCKS_USER, "pass": secret}])]}

    def inbound(self):
        return {"vless": {"clients": [{"id": ID}], "decryption": "none"},
                "vmess": {"clients": [{"id": ID, "alterId": 0}]},
                "trojan": {"clients": [{"password": TROJAN_PASS}]},
                "shadowsocks": {"method": self.variant, "password": SS_PASS, "network": "tcp,udp"},
                "socks": {"auth": "password", "accounts": [{"user": SOCKS_USER, "pass": SOCKS_PASS}],
                          "udp": True, "ip": ADDR}}[self.name]

    # What the engine logs when the server turns a wrong secret away ("?":
    # if anything). Trojan and Shadowsocks servers never say (they hand the
    # bytes to a fallback or read on), and a VMess server reads on for a
    # while of its own choosing before it closes.
    def refusal(self, transport):
        camouflage = "the server answered HTTP 400; " if transport == "tcp+http" else ""
        if self.name == "vmess":
            return f"?closed the connection before answering ({camouflage}is the id right?)"
        if self.name == "socks":
            return 'outbound 1 (tag "proxy"): proxy server: socks server: authentication failed'
        if self.name != "vless":
            return ""
        if camouflage:  # the camouflage answers for the server
            return f"closed the connection before answering ({camouflage}is the id right?)"
        return "closed the connection before answering ("  # with how, when the stream broke

    # UDP as UDP: VLESS, VMess and Trojan in the stream, SOCKS by UDP
    # ASSOCIATE over plain TCP only, Shadowsocks beside the stream.
    def udp(self, transport):
        if self.name == "vmess":
            return self.variant != "zero"
        return self.name != "socks" or transport == "tcp"


TLS_CLIENT = {"security": "tls", "tlsSettings": {"serverName": HOST}}
TLS_SERVER = {"security": "tls", "tlsSettings": {"certificates": [{"certificateFile": CERT, "keyFile": KEY}]}}
HTTP_HEAD = {"type": "http", "request": {"path": ["/index.html"]}}
# Transports: the client's "streamSettings" and either v2ray's or, where
# v2ray 4.34 has none, the testbed forwarder in front of a plain server.
TRANSPORTS = {
    "tcp": ({}, {}),
    "tcp+http": ({"network": "tcp", "tcpSettings": {"header": dict(
        HTTP_HEAD, request=dict(HTTP_HEAD["request"], headers={"Host": [HOST]}))}},
        {"network": "tcp", "tcpSettings": {"header": HTTP_HEAD}}),
    "tls": (TLS_CLIENT, TLS_SERVER),
    "ws": ({"network": "ws", "wsSettings": {"path": "/ws", "headers": {"Host": HOST}}},
           {"network": "ws", "wsSettings": {"path": "/ws"}}),
    "ws+tls": ({"network": "ws", "wsSettings": {"path": "/ws"}, **TLS_CLIENT},
               {"network": "ws", "wsSettings": {"path": "/ws"}, **TLS_SERVER}),
    "h2+tls": ({"network": "h2", "httpSettings": {"path": "/h2", "host": [HOST]}, **TLS_CLIENT},
               {"network": "http", "httpSettings": {"path": "/h2", "host": [HOST]}, **TLS_SERVER}),
    "grpc": ({"network": "grpc", "grpcSettings": {"serviceName": "tun.svc"}}, "grpc"),
    "grpc+tls": ({"network": "grpc", "grpcSettings": {"serviceName": "tun.svc"}, **TLS_CLIENT}, "grpc"),
    "httpupgrade": ({"network": "httpupgrade", "httpupgradeSettings": {"path": "/up", "host": HOST}}, "httpupgrade"),
    "httpupgrade+tls": ({"network": "httpupgrade", "httpupgradeSettings": {"path": "/up", "host": HOST},
                         **TLS_CLIENT}, "httpupgrade"),
}
V2RAY = ["tcp", "tcp+http", "tls", "ws", "ws+tls", "h2+tls", "grpc", "grpc+tls", "httpupgrade", "httpupgrade+tls"]

# The table: protocol, its variant, transport, peer, and marks: "dead" puts
# a dead server first; "service" is the group "service"'s route of its
# protocol. A peer of a forwarder is the server behind it.
TABLE = (
    [("vless", None, t, "v2ray", "") for t in V2RAY]
    + [("vless", None, "tcp", "v2ray", "dead"), ("vless", None, "tcp", "v2ray", "service")]
    + [("vmess", "aes-128-gcm", t, "v2ray", "") for t in V2RAY]
    + [("vmess", s, "tcp", "v2ray", "") for s in ("chacha20-poly1305", "none", "zero")]
    + [("vmess", "aes-128-gcm", "tcp", "v2ray", "dead"), ("vmess", "aes-128-gcm", "tcp", "v2ray", "service")]
    + [("trojan", None, "tls", "trojan-1.16", ""), ("trojan", None, "tls", "trojan-1.16", "dead"),
       ("trojan", None, "tls", "trojan-1.16", "service")]
    + [("trojan", None, t, "v2ray", "") for t in V2RAY]
    + [("shadowsocks", m, "tcp", "ss-server", "") for m in
       ("aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "xchacha20-ietf-poly1305")]
    + [("shadowsocks", "chacha20-ietf-poly1305", "tcp", "ss-server", "service")]
    + [("shadowsocks", m, "tcp", "v2ray", "") for m in ("aes-256-gcm", "chacha20-poly1305")]
    + [("shadowsocks", "aes-128-gcm", t, "v2ray", "") for t in V2RAY]
    + [("shadowsocks", "aes-128-gcm", t, "ss-server", "") for t in ("grpc", "httpupgrade+tls")]
    + [("socks", None, t, "v2ray", "") for t in V2RAY]
)

plan, inbounds = [], []
next_port = 20000


def port():
    global next_port
    next_port += 1
    return next_port


def peer(*args):
    plan.append(["peer", *map(str, args)])


def serve(protocol, transport, name):
    """Starts the row's server; returns the port the client dials."""
    front = TRANSPORTS[transport][1]
    at = port()
    if isinstance(front, str):  # the forwarder at `at`, the plain server behind it
        behind = serve(protocol, "tcp", name)
        tls = ["tls"] if transport.endswith("+tls") else []
        if front == "grpc":
            peer("tb_grpc", at, "tun.svc", ADDR, behind, *tls)
        else:
            peer("tb_httpupgrade", at, "/up", ADDR, behind, *tls)
        if protocol.name == "shadowsocks":  # its datagrams beside the stream, at the same port
            if name == "v2ray":
                inbounds.append({"listen": ADDR, "port": at, "protocol": "shadowsocks",
                                 "settings": dict(protocol.inbound(), network="udp")})
            else:
                peer("tb_ss", at, protocol.variant, SS_PASS, "udp")
        return at
    if name == "v2ray":
        inbounds.append({"listen": ADDR, "port": at, "protocol": protocol.name, "settings": protocol.inbound(),
                         "streamSettings": front})
    elif name == "trojan-1.16":
        peer("tb_trojan", at, TROJAN_PASS)
    elif name == "ss-server":
        peer("tb_ss", at, protocol.variant, SS_PASS)
    return at


def outbound(protocol, transport, at, secret, dead=False, tls=None):
    settings = protocol.server(at, secret)
    if dead:
        for servers in settings.values():
            servers.insert(0, dict(servers[0], port=DEAD_PORT))
    stream = json.loads(json.dumps(TRANSPORTS[transport][0]))
    if tls:
        stream["tlsSettings"].update(tls)
    o = {"protocol": protocol.name, "tag": "proxy", "settings": settings}
    if stream:
        o["streamSettings"] = stream
    return json.dumps(o)


def fails(name, ca, out, secret, line):
    plan.append(["fails", name, ca, out, secret, line])


for name, variant, transport, peer_name, mark in TABLE:
    if (group, mark) != ("service", "service") and (group, mark == "service") != (name, False):
        continue
    p = Protocol(name, variant)
    row = " ".join(x for x in (name, variant, transport, peer_name, mark == "dead" and "first server dead") if x)
    at = serve(p, transport, peer_name)
    flags = "udp" if p.udp(transport) and peer_name == "v2ray" else "-"
    plan.append(["route", row, str(at), flags, outbound(p, transport, at, p.secret(), mark == "dead"), p.secret()])
    if group == "service" or mark:
        continue
    fails(row + ": a wrong secret", "ca", outbound(p, transport, at, p.secret(True)), p.secret(True), p.refusal(transport))
    if "tls" in transport:
        fails(row + ": a name the certificate lacks", "ca", outbound(p, transport, at, p.secret(), tls={
            "serverName": "other.test"}), p.secret(),
            "streamSettings: tlsSettings: serverName: name mismatch: the server's certificate is not valid for \"other.test\"")
        fails(row + ": a chain the trust store lacks", "noca", outbound(p, transport, at, p.secret()), p.secret(),
              "streamSettings: tlsSettings: allowInsecure is false: untrusted chain: unable to get local issuer certificate")
    if (name, transport, peer_name) == ("trojan", "tls", "trojan-1.16"):
        fails(row + ": a pin the chain does not match", "ca", outbound(p, transport, at, p.secret(), tls={
            "pinnedPeerCertificateChainSha256": [base64.b64encode(bytes(32)).decode()]}), p.secret(),
            "streamSettings: tlsSettings: pinnedPeerCertificateChainSha256: pin mismatch")
        plan.append(["works", row + ": allowInsecure skips the checks", outbound(p, transport, at, p.secret(), tls={
            "serverName": "other.test", "allowInsecure": True})])
    # What the server refuses: the probe fails, the engine's log at
    # "loglevel" "info" says why.
    if (name, transport) == ("socks", "ws"):
        plan.append(["refused", "socks ws at a path the server does not serve", outbound(
            p, transport, at, p.secret()).replace('"/ws"', '"/other"'),
            'outbound 1 (tag "proxy"): proxy server: streamSettings: ws: the server answered HTTP 404'])
    if (name, transport) == ("socks", "grpc"):
        plan.append(["refused", "socks grpc with a service the server does not have", outbound(
            p, transport, at, p.secret()).replace('"tun.svc"', '"other"'), "the server ended the call with status 12"])

if inbounds:  # after the forwarders: waiting for its ports, it finds theirs too
    plan.append(["v2ray", json.dumps({"log": {"loglevel": "warning"}, "inbounds": inbounds,
                                         "outbounds": [{"protocol": "freedom"}]})])
for line in plan:
    print("\t".join(field or "-" for field in line))  # "-": empty (read collapses tabs)
