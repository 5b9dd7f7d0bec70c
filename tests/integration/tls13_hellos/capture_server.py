"""A capturing TLS server: it records the TLS records of each connection's
ClientHello, as they came, then closes the connection without answering.

Usage: capture_server.py ADDR PORT FOLDER
Each hello goes to FOLDER/hello-N.bin (written beside, then renamed, so a
reader never sees half a file). A connection that sends no complete hello
within a few seconds or 64 KiB is recorded as far as it went; one that
sends nothing is not recorded.
"""
import os
import socket
import sys

LIMIT = 64 * 1024


def hello_complete(data):
    """True once the records in data hold a whole handshake message."""
    pos, message = 0, b""
    while pos + 5 <= len(data):
        length = int.from_bytes(data[pos + 3:pos + 5], "big")
        if data[pos] != 22 or pos + 5 + length > len(data):
            return data[pos] != 22
        message += data[pos + 5:pos + 5 + length]
        pos += 5 + length
        if len(message) >= 4 and len(message) >= 4 + int.from_bytes(message[1:4], "big"):
            return True
    return False


def read_hello(conn):
    data = b""
    conn.settimeout(5)
    try:
        while len(data) < LIMIT and not hello_complete(data):
            chunk = conn.recv(LIMIT - len(data))
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data


def main():
    addr, port, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    server = socket.create_server((addr, port), reuse_port=False)
    count = 0
    while True:
        conn, _ = server.accept()
        with conn:
            data = read_hello(conn)
        if not data:
            continue  # a probe of the port (the testbed's wait)
        count += 1
        path = os.path.join(folder, "hello-%d.bin" % count)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.rename(path + ".part", path)


main()
