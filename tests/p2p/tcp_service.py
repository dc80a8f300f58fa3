#!/usr/bin/env python3
"""A TCP service on every address of the device's namespace, for the tunnel tests.

  tcp_service.py sink PORT
      each connection: read until the peer's end of data, answer "<sha256 hex> <bytes>\\n", close.
  tcp_service.py echo PORT
      each connection: write back what arrives; close after the peer's end of data.
  tcp_service.py source PORT FILE PROGRESS
      each connection: read until the peer's end of data (so a half-closed client is served), send FILE in
      64 KiB pieces and close; after each piece PROGRESS holds the bytes sent so far.

Prints "up" once it listens; runs until killed.
"""
import hashlib
import os
import socket
import socketserver
import sys


class Sink(socketserver.BaseRequestHandler):
    def handle(self):
        h = hashlib.sha256()
        n = 0
        while True:
            b = self.request.recv(1 << 20)
            if not b:
                break
            h.update(b)
            n += len(b)
        self.request.sendall(f"{h.hexdigest()} {n}\n".encode())


class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        while True:
            b = self.request.recv(1 << 16)
            if not b:
                break
            self.request.sendall(b)


class Source(socketserver.BaseRequestHandler):
    def handle(self):
        while self.request.recv(65536):
            pass
        sent = 0
        with open(self.server.file, "rb") as f:
            while True:
                b = f.read(65536)
                if not b:
                    break
                self.request.sendall(b)
                sent += len(b)
                tmp = self.server.progress + ".tmp"
                with open(tmp, "w") as p:
                    p.write(str(sent))
                os.replace(tmp, self.server.progress)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    srv = Server(("", port), {"sink": Sink, "echo": Echo, "source": Source}[mode])
    if mode == "source":
        srv.file, srv.progress = sys.argv[3], sys.argv[4]
    print("up", flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    main()
