#!/usr/bin/python3
"""Mock servers for the network tests: plain HTTP and HTTPS on localhost.

    mock_server.py start --state FILE --tls-dir DIR [--log FILE]   start in the background
    mock_server.py stop --state FILE                               stop the one started there
    mock_server.py serve --state FILE --tls-dir DIR                run in the foreground

Every listener takes a free port of its own; the ports are written to the
state file (JSON) once all of them listen. See README.md in this folder for the
control interface, the scripted answers and how to add endpoints.
"""

import argparse
import base64
import glob
import importlib.util
import json
import os
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mockcore  # noqa: E402
from mockcore import Answer, Request  # noqa: E402

# The listeners: name -> certificate file stem in the TLS folder (None: plain HTTP).
LISTENERS = {
    "http": None,
    "https": "localhost",                   # leaf for "localhost", signed by the test CA
    "https_self_signed": "self_signed",     # "localhost", signed by itself
    "https_expired": "expired",             # "localhost", signed by the test CA, expired
    "https_wrong_host": "wrong_host",       # another host name, signed by the test CA
}

JOURNAL_LIMIT = 20000
stopping = threading.Event()


class Journal:
    def __init__(self):
        self.lock = threading.Lock()
        self.entries = []
        self.seq = 0

    def add(self, request):
        with self.lock:
            self.seq += 1
            entry = {
                "seq": self.seq,
                "time": time.time(),
                "server": request.server,
                "method": request.method,
                "target": request.target,
                "path": request.path,
                "query": request.query,
                "version": request.version,
                "headers": [[n, v] for n, v in request.headers],
                "body_b64": base64.b64encode(request.body).decode("ascii"),
                "body_length": len(request.body),
            }
            self.entries.append(entry)
            if len(self.entries) > JOURNAL_LIMIT:
                del self.entries[: len(self.entries) - JOURNAL_LIMIT]

    def select(self, prefix):
        with self.lock:
            return [e for e in self.entries if e["path"].startswith(prefix)]

    def clear(self, prefix):
        with self.lock:
            self.entries = [e for e in self.entries if not e["path"].startswith(prefix)]


class Scripts:
    """Scripted answers per path: a queue of answers, the last one repeated
    unless the script says otherwise (then the handler answers again)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.scripts = {}  # path -> dict(prefix, methods, answers, next, repeat)

    def set(self, spec):
        path = spec["path"]
        answers = spec.get("answers")
        if answers is None:
            answers = [spec.get("answer", {})]
        for a in answers:
            Answer.from_script(a)  # refuse bad scripts now, not at request time
        entry = {
            "prefix": bool(spec.get("prefix", False)),
            "methods": [m.upper() for m in spec["methods"]] if spec.get("methods") else None,
            "answers": answers,
            "next": 0,
            "repeat": bool(spec.get("repeat", True)),
        }
        with self.lock:
            self.scripts[path] = entry

    def remove(self, path=None, prefix=None):
        with self.lock:
            if path is not None:
                self.scripts.pop(path, None)
            if prefix is not None:
                for p in [p for p in self.scripts if p.startswith(prefix)]:
                    del self.scripts[p]

    def take(self, method, path):
        with self.lock:
            entry = self.scripts.get(path)
            if entry is None or entry["prefix"]:
                entry = None
                best = -1
                for p, e in self.scripts.items():
                    if e["prefix"] and path.startswith(p) and len(p) > best:
                        entry, best = e, len(p)
            if entry is None:
                return None
            if entry["methods"] and method not in entry["methods"]:
                return None
            i = entry["next"]
            if i >= len(entry["answers"]):
                if not entry["repeat"]:
                    return None
                i = len(entry["answers"]) - 1
            else:
                entry["next"] = i + 1
            return Answer.from_script(entry["answers"][i])


journal = Journal()
scripts = Scripts()


def wait_ms(ms):
    if ms > 0:
        stopping.wait(ms / 1000.0)


class MockHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "NorvoMock/1"
    listener = "http"

    def log_message(self, fmt, *args):
        pass

    def __getattr__(self, name):
        # Any method the client sends ("do_POST", "do_PATCH", ...) is dispatched alike.
        if name.startswith("do_"):
            return self.dispatch
        raise AttributeError(name)

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            parts = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(parts)
                parts.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def dispatch(self):
        body = self.read_body()
        split = urlsplit(self.path)
        request = Request(self.listener, self.command, self.path, split.path, split.query,
                          list(self.headers.items()), body, self.request_version)
        journal.add(request)
        answer = scripts.take(self.command, split.path)
        if answer is None:
            handler = mockcore.registry.find(self.command, split.path)
            try:
                answer = handler(request) if handler else None
            except Exception as e:  # a broken handler answers 500, the server goes on
                answer = Answer.json(500, {"error": "handler failed: %s" % e})
            if answer is None:
                answer = Answer.json(404, {"error": "no handler for %s" % split.path})
        self.send_answer(answer)

    def drop(self):
        self.close_connection = True
        try:
            self.wfile.flush()
        except OSError:
            pass
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send_answer(self, a):
        if a.stall_ms:
            wait_ms(a.stall_ms)
            self.drop()
            return
        wait_ms(a.delay_ms)
        if a.drop == "before_answer":
            self.drop()
            return
        reason = a.reason or self.responses.get(a.status, ("Unknown",))[0]
        head = ["HTTP/1.1 %d %s" % (a.status, reason)]
        names = {n.lower() for n, _ in a.headers}
        head += ["%s: %s" % (n, v) for n, v in a.headers]
        if a.chunked:
            head.append("Transfer-Encoding: chunked")
        elif "content-length" not in names:
            head.append("Content-Length: %d" % len(a.body))
        if a.drop == "mid_body":
            head.append("Connection: close")
        self.wfile.write(("\r\n".join(head) + "\r\n\r\n").encode("latin-1"))
        body = a.body
        if a.drop == "mid_body":
            cut = len(body) // 2 if a.drop_after is None else min(int(a.drop_after), len(body))
            if a.chunked:
                self.write_chunks(body[:cut], a, last=False)
            else:
                self.wfile.write(body[:cut])
            self.drop()
            return
        if a.chunked:
            self.write_chunks(body, a, last=True)
        else:
            self.wfile.write(body)
        self.wfile.flush()

    def write_chunks(self, body, a, last):
        for i in range(0, len(body), a.chunk_size):
            piece = body[i:i + a.chunk_size]
            self.wfile.write(b"%X\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.flush()
            wait_ms(a.chunk_delay_ms)
        if last:
            self.wfile.write(b"0\r\n\r\n")


class MockServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False
    request_queue_size = 64

    def __init__(self, listener, ssl_context, port=0):
        handler = type("Handler_" + listener, (MockHandler,), {"listener": listener})
        self.ssl_context = ssl_context
        # A fixed port must be bindable again right after the previous run.
        self.allow_reuse_address = port != 0
        super().__init__(("127.0.0.1", port), handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread: a client that
        # refuses the certificate only ends its own connection.
        request.settimeout(30)
        # Headers and body go out in separate writes: without this, Nagle's
        # algorithm and the client's delayed ACK add 40 ms to every answer.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.ssl_context is not None:
            try:
                request = self.ssl_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-request are part of the tests


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, value):
        body = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def args(self):
        split = urlsplit(self.path)
        return split.path, {k: v[-1] for k, v in parse_qs(split.query, keep_blank_values=True).items()}

    def body_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        return json.loads(self.rfile.read(length).decode("utf-8")) if length else {}

    def do_GET(self):
        path, q = self.args()
        if path == "/ping":
            self.reply(200, {"ok": True})
        elif path == "/state":
            self.reply(200, self.server.state)
        elif path == "/journal":
            self.reply(200, {"entries": journal.select(q.get("prefix", "/"))})
        else:
            self.reply(404, {"error": "unknown control path"})

    def do_POST(self):
        path, q = self.args()
        try:
            if path == "/script":
                scripts.set(self.body_json())
                self.reply(200, {"ok": True})
            elif path == "/reset":
                prefix = q.get("prefix", "/")
                scripts.remove(prefix=prefix)
                journal.clear(prefix)
                self.reply(200, {"ok": True})
            elif path == "/shutdown":
                self.reply(200, {"ok": True})
                threading.Thread(target=self.server.owner.stop, daemon=True).start()
            else:
                self.reply(404, {"error": "unknown control path"})
        except (ValueError, KeyError, TypeError) as e:
            self.reply(400, {"error": str(e)})

    def do_DELETE(self):
        path, q = self.args()
        if path == "/script":
            scripts.remove(path=q.get("path"), prefix=q.get("prefix"))
            self.reply(200, {"ok": True})
        elif path == "/journal":
            journal.clear(q.get("prefix", "/"))
            self.reply(200, {"ok": True})
        else:
            self.reply(404, {"error": "unknown control path"})


def load_endpoints():
    for path in sorted(glob.glob(os.path.join(HERE, "endpoints", "*.py"))):
        name = "mock_endpoint_" + os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)


def make_context(tls_dir, stem):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(os.path.join(tls_dir, stem + ".crt"), os.path.join(tls_dir, stem + ".key"))
    return ctx


class Servers:
    def __init__(self, tls_dir, fixed=()):
        self.servers = {}
        for name, stem in LISTENERS.items():
            ctx = make_context(tls_dir, stem) if stem else None
            self.servers[name] = MockServer(name, ctx)
        # HTTPS listeners on given ports ("localhost" certificate): the server
        # addresses of the build configuration name them.
        for name, port in fixed:
            self.servers[name] = MockServer(name, make_context(tls_dir, "localhost"), port)
        self.control = ThreadingHTTPServer(("127.0.0.1", 0), ControlHandler)
        self.control.daemon_threads = True
        self.control.owner = self
        self.state = {"pid": os.getpid(), "host": "localhost",
                      "control": self.control.server_address[1],
                      "ca": os.path.join(os.path.abspath(tls_dir), "ca.crt")}
        for name, srv in self.servers.items():
            self.state[name] = srv.server_address[1]
        self.control.state = self.state
        self.done = threading.Event()

    def run(self):
        threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
                   for s in list(self.servers.values()) + [self.control]]
        for t in threads:
            t.start()
        self.done.wait()

    def stop(self):
        stopping.set()
        everything = list(self.servers.values()) + [self.control]
        waits = [threading.Thread(target=s.shutdown) for s in everything]
        for t in waits:
            t.start()
        for t in waits:
            t.join()
        for s in everything:
            s.server_close()
        self.done.set()


def write_state(path, state):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(state, f, indent=1)
    os.replace(tmp, path)


def read_state(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def control(state, method, path, timeout=3):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (state["control"], path), method=method, data=b"" if method == "POST" else None)
    with urllib.request.urlopen(req, timeout=timeout) as r:
        return json.loads(r.read().decode("utf-8"))


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[-1].split()[0] != "Z"
    except OSError:
        return False


def is_ours(pid, state_path):
    """The pid is the mock that serves this state file (and not a process that
    took over the number, nor another worktree's mock)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
    except OSError:
        return False
    return any(a.endswith(b"mock_server.py") for a in args) and os.fsencode(os.path.abspath(state_path)) in args


def parse_listen(specs):
    fixed = []
    for spec in specs:
        name, _, port = spec.partition("=")
        fixed.append((name, int(port)))
    return fixed


def cmd_serve(args):
    load_endpoints()
    servers = Servers(args.tls_dir, parse_listen(args.listen))
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=servers.stop, daemon=True).start())
    write_state(args.state, servers.state)
    try:
        servers.run()
    finally:
        if (read_state(args.state) or {}).get("pid") == os.getpid():
            os.remove(args.state)
    return 0


def cmd_stop(args):
    state = read_state(args.state)
    if not state:
        return 0
    pid = state.get("pid", 0)
    if alive(pid) and is_ours(pid, args.state):
        try:
            control(state, "POST", "/shutdown")
        except OSError:
            pass
        deadline = time.time() + 5
        while alive(pid) and time.time() < deadline:
            time.sleep(0.05)
        if alive(pid) and is_ours(pid, args.state):
            os.kill(pid, signal.SIGKILL)
    if os.path.exists(args.state):
        os.remove(args.state)
    return 0


def cmd_start(args):
    cmd_stop(args)  # a server left over from an interrupted run
    for stem in [s for s in LISTENERS.values() if s]:
        for ext in (".crt", ".key"):
            if not os.path.exists(os.path.join(args.tls_dir, stem + ext)):
                print("mock_server: %s%s missing in %s; run scripts/wine_prefix.sh (it makes the test certificates)"
                      % (stem, ext, args.tls_dir), file=sys.stderr)
                return 1
    log = open(args.log, "ab") if args.log else subprocess.DEVNULL
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", "--state", os.path.abspath(args.state),
                              "--tls-dir", args.tls_dir] + ["--listen=" + spec for spec in args.listen],
                             stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True, close_fds=True)
    deadline = time.time() + 15
    while time.time() < deadline:
        state = read_state(args.state)
        if state and state.get("pid") == child.pid:
            control(state, "GET", "/ping")
            print("mock_server: pid %d, ports %s" % (child.pid, json.dumps({k: v for k, v in state.items() if isinstance(v, int) and k != "pid"})))
            return 0
        if child.poll() is not None:
            print("mock_server: exited with %d (see %s)" % (child.returncode, args.log), file=sys.stderr)
            return 1
        time.sleep(0.05)
    child.kill()
    print("mock_server: did not come up", file=sys.stderr)
    return 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("command", choices=["start", "stop", "serve"])
    p.add_argument("--state", required=True)
    p.add_argument("--tls-dir")
    p.add_argument("--log")
    p.add_argument("--listen", action="append", default=[], metavar="NAME=PORT",
                   help="an extra HTTPS listener on a fixed port")
    args = p.parse_args()
    if args.command in ("start", "serve") and not args.tls_dir:
        p.error("--tls-dir is needed")
    return {"start": cmd_start, "stop": cmd_stop, "serve": cmd_serve}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
