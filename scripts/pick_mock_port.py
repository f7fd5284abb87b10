#!/usr/bin/env python3
"""Prints a port for a build directory's configured mock listener.

The port is derived from the directory's path (so that one build keeps its
port and different builds on one machine differ) and moved on while it is
taken by something else at the moment of picking.
"""
import hashlib
import socket
import sys

LOW, SPAN = 40000, 20000


def free(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def main():
    start = int.from_bytes(hashlib.sha256(sys.argv[1].encode("utf-8")).digest()[:4], "little") % SPAN
    for i in range(SPAN):
        port = LOW + (start + i) % SPAN
        if free(port):
            print(port)
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
