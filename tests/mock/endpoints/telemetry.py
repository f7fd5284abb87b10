"""The access-token server and the log-collection server of the telemetry
upload, at the paths that the test configuration names
(config/test.json: "/cfg/token/<environment>" and "/cfg/log/<environment>").

The token server checks a request the way a real one must: the form-encoded
body is decoded into the request text "head&seconds&middle&project", the
fixed fields must equal the configuration's, the seconds must be near the
server's clock, and the bearer value must be the bcrypt ("$2b$", cost 10) of
the text's SHA-512 digest (cut at its first zero byte). A request that fails
a check is answered 400 with the reason and remembered as a verdict.

The log-collection server checks the three headers in order, the bearer
token (one that the token server issued), the exact envelope, the base64
(without padding) and the MessagePack inside, and keeps every decoded
message with the form it was answered with (null: accepted with "{}").

Both answer, by default, with success (a new token with the geographic
fields; "{}"). A test queues other answers per path through "/telemetry/forms"
(POST {"path": ..., "forms": [...]}), each form one of:

  {"token": {...}}      the form encoding of this JSON object, status 200
  {"raw": "text"}       exactly this body, status 200
  any answer object     as the mock's scripted answers (status, body, drop, delay_ms...)

A queued form is used once; then the default applies again. GET
"/telemetry/state?path=..." gives the verdicts, the tokens issued and the
messages kept; POST "/telemetry/reset" forgets everything.
"""

import base64
import hashlib
import json
import os
import threading
import time
import urllib.parse

import bcrypt
import msgpack

from mockcore import Answer, endpoint

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = os.path.join(HERE, "..", "..", "..", "config", "test.json")

lock = threading.Lock()
forms = {}      # path -> [form, ...]
verdicts = {}   # path -> [{"ok": bool, "reason": str, ...}]
issued = []     # tokens handed out, oldest first
messages = {}   # path -> [{"message": ..., "token": ..., "seq": n}]
counter = [0]

ENVELOPE_HEAD = b"{ 'messages': [ { 'data' : '"
ENVELOPE_TAIL = b"' } ] }"
CLOCK_SLACK_S = 300


def config():
    with open(CONFIG, encoding="utf-8") as f:
        return json.load(f)


def take_form(path):
    with lock:
        queue = forms.get(path)
        if queue:
            return queue.pop(0)
    return None


def note(path, verdict):
    with lock:
        verdicts.setdefault(path, []).append(verdict)


def form_answer(form):
    # The misbehaviours of the mock's answers (delay_ms, drop...) apply to every form.
    behaviour = {k: v for k, v in form.items() if k not in ("token", "raw", "status")}
    status = form.get("status", 200)
    if "token" in form:
        text = json.dumps(form["token"], separators=(",", ":"))
        return Answer(status, urllib.parse.quote_plus(text), [("Content-Type", "application/x-www-form-urlencoded")],
                      **behaviour)
    if "raw" in form:
        return Answer(status, form["raw"], [("Content-Type", "text/plain")], **behaviour)
    return Answer.from_script(form)


def header_positions(request, names):
    low = [n.lower() for n, _ in request.headers]
    return [low.index(n.lower()) if n.lower() in low else -1 for n in names]


def check_token_request(request):
    cfg = config()
    if request.method != "POST":
        return "method %s" % request.method
    pos = header_positions(request, ["Content-Type", "Authorization", "User-Agent"])
    if -1 in pos or pos != sorted(pos):
        return "headers missing or out of order: %r" % [n for n, _ in request.headers]
    if request.header("Content-Type") != "application/x-www-form-urlencoded":
        return "content type %r" % request.header("Content-Type")
    auth = request.header("Authorization") or ""
    if not auth.startswith("Bearer ") or len(auth) != 67:
        return "authorization is not a 60-character bcrypt text"
    proof = auth[7:].encode("ascii", "replace")
    if not proof.startswith(b"$2b$10$"):
        return "bcrypt variant or cost"
    try:
        text = urllib.parse.unquote_to_bytes(request.body.decode("ascii").replace("+", " "))
    except UnicodeDecodeError:
        return "body is not form-encoded text"
    if urllib.parse.quote_plus(text, safe="-_.~").encode("ascii") != request.body:
        return "body is not the form encoding of the request text"
    fields = text.split(b"&")
    if len(fields) != 4:
        return "request text has %d fields" % len(fields)
    head, seconds, middle, project = fields
    if head != cfg["token_request_head"].encode() or middle != cfg["token_request_middle"].encode():
        return "fixed fields differ"
    if not seconds.isdigit() or (len(seconds) > 1 and seconds.startswith(b"0")):
        return "time field %r" % seconds
    if abs(int(seconds) - time.time()) > CLOCK_SLACK_S:
        return "time field %s is far from the server's clock" % seconds.decode()
    if not project:
        return "empty project"
    digest = hashlib.sha512(text).digest()
    password = digest.split(b"\0", 1)[0]
    if not bcrypt.checkpw(password, proof):
        return "bcrypt does not match the request text"
    if request.header("User-Agent") != "norvoUploadClient/1.7.0 (%s)" % project.decode("utf-8", "replace"):
        return "user agent %r" % request.header("User-Agent")
    return None


@endpoint("/cfg/token/", prefix=True)
def token_server(request):
    reason = check_token_request(request)
    if reason:
        note(request.path, {"ok": False, "reason": reason})
        return Answer.json(400, {"verify": reason})
    form = take_form(request.path)
    if form is not None:
        note(request.path, {"ok": True, "form": form})
        return form_answer(form)
    with lock:
        counter[0] += 1
        token = "tok%d-%s+/=%s" % (counter[0], base64.b32encode(os.urandom(10)).decode().lower(), "x" * 8)
        issued.append(token)
    note(request.path, {"ok": True, "token": token})
    return form_answer({"token": {"access_token": token, "country": "JP", "region": "13", "city": "Chiyoda",
                                  "ipaddr": "192.0.2.7"}})


def check_log_request(request):
    if request.method != "POST":
        return "method %s" % request.method, None, None
    pos = header_positions(request, ["Content-Type", "Authorization", "User-Agent"])
    if -1 in pos or pos != sorted(pos):
        return "headers missing or out of order: %r" % [n for n, _ in request.headers], None, None
    if request.header("Content-Type") != "application/json":
        return "content type %r" % request.header("Content-Type"), None, None
    auth = request.header("Authorization") or ""
    if not auth.startswith("Bearer "):
        return "no bearer token", None, None
    token = urllib.parse.unquote_plus(auth[7:])
    if urllib.parse.quote_plus(token, safe="-_.~") != auth[7:]:
        return "bearer token is not form-encoded", None, None
    with lock:
        known = token in issued
    if not known:
        return "bearer token was not issued", None, None
    body = request.body
    if not (body.startswith(ENVELOPE_HEAD) and body.endswith(ENVELOPE_TAIL)):
        return "envelope", None, None
    text = body[len(ENVELOPE_HEAD):len(body) - len(ENVELOPE_TAIL)]
    if b"=" in text:
        return "base64 is padded", None, None
    try:
        raw = base64.b64decode(text + b"=" * (-len(text) % 4), validate=True)
        message = msgpack.unpackb(raw, raw=False, strict_map_key=False)
    except Exception as e:  # noqa: BLE001 - any decoding failure is a refusal
        return "payload does not decode: %s" % e, None, None
    return None, message, token


@endpoint("/cfg/log/", prefix=True)
def log_server(request):
    reason, message, token = check_log_request(request)
    if reason:
        note(request.path, {"ok": False, "reason": reason})
        return Answer.json(400, {"verify": reason})
    form = take_form(request.path)
    with lock:
        counter[0] += 1
        messages.setdefault(request.path, []).append(
            {"message": message, "token": token, "seq": counter[0], "form": form})
    note(request.path, {"ok": True, "form": form})
    if form is not None:
        return form_answer(form)
    return Answer(200, "{}", [("Content-Type", "application/json")])


@endpoint("/telemetry/forms", methods=("POST",))
def set_forms(request):
    wanted = request.json()
    for f in wanted["forms"]:
        form_answer(f)  # refuse a bad form now, not at request time
    with lock:
        forms.setdefault(wanted["path"], []).extend(wanted["forms"])
    return Answer.json(200, {"ok": True})


@endpoint("/telemetry/state", methods=("GET",))
def get_state(request):
    path = request.query_params().get("path", "")
    with lock:
        state = {"verdicts": verdicts.get(path, []), "issued": list(issued),
                 "messages": messages.get(path, []), "forms_left": len(forms.get(path, []))}
    return Answer.json(200, state)


@endpoint("/telemetry/reset", methods=("POST",))
def reset(request):
    with lock:
        forms.clear()
        verdicts.clear()
        messages.clear()
    return Answer.json(200, {"ok": True})
