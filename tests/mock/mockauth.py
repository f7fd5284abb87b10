"""Pieces that the account and service mocks share: the test configuration,
picojson's exact compact text (what the library's bodies and JWT payloads
must be byte for byte), and the request signature and JWT MAC as the real
services compute them."""

import base64
import hashlib
import hmac
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = os.path.join(HERE, "..", "..", "config", "test.json")
# The configured listener's port, as the test configuration names it.
PORT_PLACEHOLDER = "@NORVO_MOCK_PORT@"


def config():
    with open(CONFIG, encoding="utf-8") as f:
        return json.load(f)


def _pj_string(text):
    out = bytearray(b'"')
    for b in text.encode("utf-8", "surrogatepass"):
        c = chr(b)
        if c in '"\\/\b\f\n\r\t':
            out += {'"': b'\\"', "\\": b"\\\\", "/": b"\\/", "\b": b"\\b", "\f": b"\\f",
                    "\n": b"\\n", "\r": b"\\r", "\t": b"\\t"}[c]
        elif b < 0x20 or b == 0x7f:
            out += b"\\u%04x" % b
        else:
            out.append(b)
    out += b'"'
    return bytes(out)


def picojson(value, sort_keys=True, escape_slash=True):
    """The bytes that picojson's serialize() writes for a parsed value
    (members in bytewise key order, "/" as "\\/", integral numbers plain).
    The two switches make the usual wrong forms, to name a fault."""
    if value is None:
        return b"null"
    if value is True:
        return b"true"
    if value is False:
        return b"false"
    if isinstance(value, int):
        return str(value).encode() if abs(value) < 2 ** 53 else b"%.17g" % float(value)
    if isinstance(value, float):
        return b"%.f" % value if abs(value) < 2 ** 53 and value.is_integer() else b"%.17g" % value
    if isinstance(value, str):
        s = _pj_string(value)
        return s if escape_slash else s.replace(b"\\/", b"/")
    if isinstance(value, list):
        return b"[" + b",".join(picojson(v, sort_keys, escape_slash) for v in value) + b"]"
    items = list(value.items())
    if sort_keys:
        items.sort(key=lambda kv: kv[0].encode("utf-8", "surrogatepass"))
    return b"{" + b",".join(picojson(k, sort_keys, escape_slash) + b":" + picojson(v, sort_keys, escape_slash)
                            for k, v in items) + b"}"


def with_port(text, port):
    return text.replace(PORT_PLACEHOLDER, port)


def signature_of(key, t, project):
    return hmac.new(key.encode(), ("%d.%s" % (t, project)).encode(), hashlib.sha512).hexdigest()


def jwt_mac(key, signing_input):
    mac = hmac.new(key.encode(), signing_input, hashlib.sha512).digest()
    return base64.urlsafe_b64encode(mac).rstrip(b"=").decode()
