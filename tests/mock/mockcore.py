"""The pieces of the mock servers that endpoint modules use.

An endpoint module (tests/mock/endpoints/*.py) registers handlers:

    from mockcore import endpoint, Answer

    @endpoint("/v1/token", methods=("POST",))
    def token(request):
        return Answer.json(200, {"access_token": "fake"})

A handler gets a Request and returns an Answer (or None for the default 404).
Scripted answers set through the control interface win over handlers, so a
test can make any endpoint fail without touching its module.
"""

import base64
import json
import threading

# Bytes of generated bodies ("body_size"): position i holds PATTERN[i % len].
PATTERN = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"

# No stall or delay lasts longer than this, whatever a script asks for: a
# client under test that never gives up must still see its request end.
MAX_WAIT_MS = 30000


def pattern_bytes(size, offset=0):
    reps = (offset + size) // len(PATTERN) + 2
    return (PATTERN * reps)[offset:offset + size]


class Request:
    """One request as the server saw it."""

    def __init__(self, server, method, target, path, query, headers, body, version):
        self.server = server      # listener name: "http", "https", "https_expired", ...
        self.method = method
        self.target = target      # the raw request target, path and query
        self.path = path
        self.query = query        # the raw query text without "?", "" when none
        self.headers = headers    # [(name, value), ...] in the order received
        self.body = body          # bytes
        self.version = version

    def header(self, name, default=None):
        low = name.lower()
        for n, v in self.headers:
            if n.lower() == low:
                return v
        return default

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def query_params(self):
        from urllib.parse import parse_qs
        return {k: v[-1] for k, v in parse_qs(self.query, keep_blank_values=True).items()}


class Answer:
    """What to send back, and how to misbehave while doing it.

    status, headers [(name, value)], body (bytes)
    delay_ms      wait before the status line
    stall_ms      send nothing for this long, then drop the connection
    drop          "before_answer": close without a status line;
                  "mid_body": send the headers and drop_after bytes of the body, then close
    drop_after    bytes of the body sent before a "mid_body" drop (default: half)
    chunked       send the body with chunked transfer encoding, chunk_size bytes a chunk
    chunk_delay_ms  pause between chunks
    """

    def __init__(self, status=200, body=b"", headers=None, **behaviour):
        self.status = int(status)
        self.body = body.encode("utf-8") if isinstance(body, str) else bytes(body)
        self.headers = list(headers or [])
        self.reason = behaviour.pop("reason", None)
        self.delay_ms = min(int(behaviour.pop("delay_ms", 0)), MAX_WAIT_MS)
        self.stall_ms = min(int(behaviour.pop("stall_ms", 0)), MAX_WAIT_MS)
        self.drop = behaviour.pop("drop", None)
        self.drop_after = behaviour.pop("drop_after", None)
        self.chunked = bool(behaviour.pop("chunked", False))
        self.chunk_size = max(1, int(behaviour.pop("chunk_size", 4096)))
        self.chunk_delay_ms = min(int(behaviour.pop("chunk_delay_ms", 0)), MAX_WAIT_MS)
        if behaviour:
            raise ValueError("unknown answer keys: %s" % ", ".join(sorted(behaviour)))
        if self.drop not in (None, "before_answer", "mid_body"):
            raise ValueError("unknown drop: %r" % self.drop)

    @classmethod
    def json(cls, status, value, headers=None, **behaviour):
        body = json.dumps(value, separators=(",", ":")).encode("utf-8")
        hdrs = [("Content-Type", "application/json")] + list(headers or [])
        return cls(status, body, hdrs, **behaviour)

    @classmethod
    def from_script(cls, spec):
        spec = dict(spec)
        if "body_b64" in spec:
            body = base64.b64decode(spec.pop("body_b64"))
        elif "body_size" in spec:
            body = pattern_bytes(int(spec.pop("body_size")))
        elif "json" in spec:
            body = json.dumps(spec.pop("json"), separators=(",", ":")).encode("utf-8")
            spec.setdefault("headers", [["Content-Type", "application/json"]])
        else:
            body = spec.pop("body", "")
        status = spec.pop("status", 200)
        headers = [tuple(h) for h in spec.pop("headers", [])]
        return cls(status, body, headers, **spec)


class _Registry:
    def __init__(self):
        self.lock = threading.Lock()
        self.exact = {}    # path -> [(methods, handler)]
        self.prefix = []   # [(prefix, methods, handler)], longest first

    def add(self, path, handler, methods=None, prefix=False):
        methods = tuple(m.upper() for m in methods) if methods else None
        with self.lock:
            if prefix:
                self.prefix.append((path, methods, handler))
                self.prefix.sort(key=lambda e: -len(e[0]))
            else:
                self.exact.setdefault(path, []).append((methods, handler))

    def find(self, method, path):
        with self.lock:
            for methods, handler in self.exact.get(path, []):
                if methods is None or method in methods:
                    return handler
            for pre, methods, handler in self.prefix:
                if path.startswith(pre) and (methods is None or method in methods):
                    return handler
        return None


registry = _Registry()


def endpoint(path, methods=None, prefix=False):
    """Registers the decorated function as the handler of `path` (or of every
    path that starts with it, when prefix is true)."""

    def wrap(func):
        registry.add(path, func, methods, prefix)
        return func

    return wrap
