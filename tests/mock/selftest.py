#!/usr/bin/python3
"""The mock servers' own behaviour, against the instance the ctest fixture runs."""

import http.client
import json
import os
import socket
import ssl
import sys
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mockcore import pattern_bytes  # noqa: E402

STATE = None


def state():
    with open(STATE) as f:
        return json.load(f)


def control(method, path, body=None):
    data = json.dumps(body).encode() if body is not None else (b"" if method == "POST" else None)
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (state()["control"], path), data=data, method=method)
    with urllib.request.urlopen(req, timeout=5) as r:
        return json.loads(r.read())


def scope(name):
    return "/t/selftest-%d-%s" % (os.getpid(), name)


def conn(listener="http", timeout=10):
    port = state()[listener]
    if listener == "http":
        return http.client.HTTPConnection("localhost", port, timeout=timeout)
    ctx = ssl.create_default_context(cafile=state()["ca"])
    return http.client.HTTPSConnection("localhost", port, timeout=timeout, context=ctx)


class MockTest(unittest.TestCase):
    def test_script_queue_then_last_repeats_and_journal_keeps_order(self):
        p = scope("queue")
        control("POST", "/script", {"path": p, "answers": [
            {"status": 201, "body": "one", "headers": [["X-B", "2"], ["X-A", "1"]]},
            {"status": 503, "body": "two"}]})
        got = []
        for i in range(3):
            c = conn("https")
            c.putrequest("PUT", p + "?n=%d&x=%%20" % i, skip_host=True, skip_accept_encoding=True)
            for n, v in (("Host", "localhost"), ("Zeta", "z"), ("Alpha", "a"), ("Content-Length", "3")):
                c.putheader(n, v)
            c.endheaders(b"a\x00b")
            r = c.getresponse()
            got.append((r.status, r.read(), r.getheader("X-B")))
            c.close()
        self.assertEqual(got, [(201, b"one", "2"), (503, b"two", None), (503, b"two", None)])
        entries = control("GET", "/journal?prefix=" + p)["entries"]
        self.assertEqual([e["query"] for e in entries], ["n=0&x=%20", "n=1&x=%20", "n=2&x=%20"])
        e = entries[0]
        self.assertEqual((e["method"], e["path"], e["server"], e["body_b64"]), ("PUT", p, "https", "YQBi"))
        self.assertEqual(e["headers"], [["Host", "localhost"], ["Zeta", "z"], ["Alpha", "a"], ["Content-Length", "3"]])
        self.assertLess(abs(e["time"] - time.time()), 60)

    def test_prefix_scripts_handlers_and_default(self):
        p = scope("prefix")
        control("POST", "/script", {"path": p + "/", "prefix": True, "answers": [{"json": {"k": 1}}]})
        c = conn()
        c.request("GET", p + "/any/thing")
        r = c.getresponse()
        self.assertEqual((r.status, json.loads(r.read()), r.getheader("Content-Type")), (200, {"k": 1}, "application/json"))
        c.request("POST", "/echo/x?q=1", body=b"hello", headers={"X-T": "t"})
        r = c.getresponse()
        echo = json.loads(r.read())
        self.assertEqual((echo["method"], echo["query"], echo["body"]), ("POST", "q=1", "hello"))
        self.assertIn(["X-T", "t"], echo["headers"])
        c.request("GET", p + "-unscripted")
        r = c.getresponse()
        r.read()
        self.assertEqual(r.status, 404)
        with self.assertRaises(urllib.error.HTTPError):
            control("POST", "/script", {"path": p, "answers": [{"bogus": 1}]})

    def test_large_chunked_and_sized_bodies_arrive_whole(self):
        for chunked in (False, True):
            p = scope("large%d" % chunked)
            control("POST", "/script", {"path": p, "answers": [{"body_size": 300000, "chunked": chunked}]})
            c = conn("https")
            c.request("GET", p)
            r = c.getresponse()
            self.assertEqual(r.getheader("Transfer-Encoding"), "chunked" if chunked else None)
            self.assertEqual(r.read(), pattern_bytes(300000))
            c.close()

    def test_drops_and_bounded_stall(self):
        p = scope("drop")
        control("POST", "/script", {"path": p + "/mid", "answers": [{"body_size": 100000, "drop": "mid_body", "drop_after": 1000}]})
        control("POST", "/script", {"path": p + "/before", "answers": [{"drop": "before_answer"}]})
        control("POST", "/script", {"path": p + "/stall", "answers": [{"stall_ms": 400}]})
        c = conn()
        c.request("GET", p + "/mid")
        r = c.getresponse()
        with self.assertRaises(http.client.IncompleteRead) as cm:
            r.read()
        self.assertEqual(len(cm.exception.partial), 1000)
        for path in (p + "/before", p + "/stall"):
            c = conn()
            start = time.monotonic()
            c.request("GET", path)
            with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
                c.getresponse()
            if path.endswith("stall"):
                self.assertGreaterEqual(time.monotonic() - start, 0.35)
                self.assertLess(time.monotonic() - start, 5)
        self.assertEqual(len(control("GET", "/journal?prefix=" + p)["entries"]), 3)

    def test_certificates(self):
        ctx = ssl.create_default_context(cafile=state()["ca"])
        cases = {"https": None, "https_self_signed": "self-signed", "https_expired": "expired",
                 "https_wrong_host": "Hostname mismatch"}
        for listener, error in cases.items():
            with socket.create_connection(("localhost", state()[listener]), timeout=10) as raw:
                if error is None:
                    with ctx.wrap_socket(raw, server_hostname="localhost") as s:
                        self.assertEqual(s.getpeercert()["subjectAltName"], (("DNS", "localhost"),))
                else:
                    with self.assertRaises(ssl.SSLCertVerificationError) as cm:
                        ctx.wrap_socket(raw, server_hostname="localhost")
                    self.assertIn(error, str(cm.exception), listener)


if __name__ == "__main__":
    STATE = sys.argv.pop(1)
    unittest.main(verbosity=1)
