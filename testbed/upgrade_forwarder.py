#!/usr/bin/env python3
"""The testbed's peer of the "httpupgrade" transport, as its public
description has it: a GET at PATH asking "Upgrade: websocket" is answered
"101 Switching Protocols" (no WebSocket key, no frames), and the bytes after
the request go to a TCP target as they are; anything else gets a 404.
With CERT and KEY, over TLS.

usage: upgrade_forwarder.py LISTEN_ADDR PORT PATH TARGET_ADDR TARGET_PORT [CERT KEY]
"""
import socket
import socketserver
import ssl
import sys
import threading

listen, port, path, target, target_port = sys.argv[1:6]
tls = None
if len(sys.argv) > 7:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[6], sys.argv[7])


def pipe(src, dst):
    try:
        while data := src.recv(65536):
            dst.sendall(data)
        # TLS has no half close: the client's side ends whole.
        dst.shutdown(socket.SHUT_RDWR if isinstance(dst, ssl.SSLSocket) else socket.SHUT_WR)
    except OSError:
        pass


class Upgrade(socketserver.BaseRequestHandler):
    def handle(self):
        if tls:
            try:
                self.request.do_handshake()
            except OSError:
                return
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 8192:
            data = self.request.recv(4096)
            if not data:
                return
            head += data
        head, _, rest = head.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        fields = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
        if lines[0] != "GET %s HTTP/1.1" % path or fields.get("upgrade", "").lower() != "websocket" or "host" not in fields:
            self.request.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        upstream = socket.create_connection((target, int(target_port)), timeout=10)
        upstream.settimeout(None)
        self.request.sendall(b"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n")
        if rest:
            upstream.sendall(rest)
        t = threading.Thread(target=pipe, args=(upstream, self.request), daemon=True)
        t.start()
        pipe(self.request, upstream)
        t.join()
        upstream.close()


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
    address_family = socket.AF_INET6 if ":" in listen else socket.AF_INET

    def get_request(self):
        conn, peer = self.socket.accept()
        # The handshake on the handler's thread (handle).
        return (tls.wrap_socket(conn, server_side=True, do_handshake_on_connect=False) if tls else conn), peer


Server((listen, int(port)), Upgrade).serve_forever()
