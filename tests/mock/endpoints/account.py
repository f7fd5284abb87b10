"""The account service and its authorization server, at the paths that the
test configuration names (config/test.json, the "da_*" values): every
request arrives at the environment part's path + host label + domain +
endpoint path, for instance "/cfg/da/e0/h1/dom/p2/jwt-key".

Checks, as a real server makes them (a failure answers 400 {"verify": reason}
and is remembered as a verdict):
  - POST only; the path names a known endpoint under the host label that
    belongs to it; the Host header is the environment's host with the port.
  - the client's own headers (Content-Type, Authorization, x-da-signature,
    User-Agent; WinHTTP's additions are ignored) are exactly those of the
    endpoint, once each, in its order; User-Agent "norvoUploadClient/1.7.0
    (<project>)" and, where the path carries the project, the same project.
  - x-da-signature "t=<seconds>,v1=<hex HMAC-SHA512 of '<t>.<project>'>"
    with the environment's signature key, t near the clock (and equal to the
    JWT's iat where a JWT goes with it).
  - JWT key request: Basic authorization of the expected client.
  - JWTs: the configured header segment, a payload that is picojson's
    compact text of its own object, signed (HS512) with the environment's
    default key (unsigned link-status polls) or with a key handed out here
    (everything else), and exactly the claims the service expects.
  - OAuth forms: rebuilt from their decoded fields and compared byte for
    byte, known client ids, codes and tokens that were handed out here.
  - device registration, verification, logout: an access token handed out
    here, a body that is picojson's compact text with exactly the members.

Default answers are successes; values handed out (keys, tokens, codes) are
random, remembered, and hold characters that every encoding on the way must
escape. A test queues other answers per endpoint through /account/forms;
link states are kept per player (the JWT's "sub"). See README.md in the
folder above for the control requests.
"""

import base64
import hashlib
import hmac
import json
import os
import re
import threading
import time
import urllib.parse

import jwt

from mockauth import config, jwt_mac, picojson, signature_of, with_port
from mockcore import Answer, endpoint


CLOCK_SLACK_S = 300
JWT_LIFETIME_S = 600
VERDICT_LIMIT = 5000
APIS = range(11)
LABEL_OF_API = {0: 0, 1: 0, 2: 1, 3: 1, 4: 1, 5: 1, 6: 1, 7: 1, 8: 1, 9: 2, 10: 2}
USER_AGENT = re.compile(r"norvoUploadClient/1\.7\.0 \((.+)\)\Z", re.S)
SIGNATURE = re.compile(r"t=([0-9]+),v1=([0-9a-f]{128})\Z")
B64URL = re.compile(r"[A-Za-z0-9_-]*\Z")
CLAIMS = ("aud", "cls", "exp", "iat", "iss", "pf", "pfid", "sub", "tid", "tit", "ust")

# The headers that the client itself sets; whatever else arrives is WinHTTP's.
CLIENT_HEADERS = ("content-type", "authorization", "x-da-signature", "user-agent")
JSON_HEADERS = {
    0: ("Content-Type", "Authorization", "User-Agent"),
    1: ("Content-Type", "Authorization", "User-Agent"),
    2: ("Content-Type", "Authorization", "x-da-signature", "User-Agent"),
    3: ("Content-Type", "Authorization", "User-Agent", "x-da-signature"),
    4: ("Content-Type", "Authorization", "User-Agent", "x-da-signature"),
    5: ("Content-Type", "Authorization", "x-da-signature", "User-Agent"),
    6: ("Content-Type", "Authorization", "User-Agent"),
    7: ("Content-Type", "Authorization", "User-Agent"),
    8: ("Content-Type", "Authorization", "User-Agent"),
    9: ("Content-Type", "User-Agent"),
    10: ("Content-Type", "User-Agent"),
}
CONTENT_TYPE = {api: "application/x-www-form-urlencoded" if api >= 9 else "application/json" for api in APIS}
BODY_MEMBERS = {
    6: ("auth_method", "device_id", "device_name", "device_os", "title"),
    7: ("device_id", "title"),
    8: ("title",),
}

DEFAULT_CLIENT = {
    "client_id": "norvo-test-client",
    "client_secret": "norvo-test-client-secret",
    "device_client_id": "norvo-device-client",
    "password_client_id": "norvo-password-client",
}
LINK_STATES = ("not_linked", "linked", "unlinked", "banned")
LINK_URL = "https://link.norvo.test/l/"
VERIFY_URL = "https://link.norvo.test/activate?user_code="
ISSUE_KINDS = ("key", "access_token", "refresh_token", "id_token", "device_code", "user_code", "mfa_token")
JWTKEY_FORMS = ("good", "upper", "wrong", "short", "long", "nonhex", "data", "empty_key", "numeric_key", "no_hash")
# Characters that a value must survive on its way: the form encoding ("+",
# "/", "=", "&", "%"), JSON strings ('"', "\\") and base64 look-alikes.
AWKWARD = '+/=&%"\\~'

lock = threading.Lock()
forms = {}       # api -> [form, ...]
verdicts = []    # oldest first
issued = {}      # kind -> [value, ...]
meta = {}        # (kind, value) -> {"env": n, "user": ..., "client_id": ...}
links = {}       # user -> {"state": ..., "crmid": ..., "account_type": ...}
polls = {}       # user -> {api: n}
client = dict(DEFAULT_CLIENT)
counter = [0]


# --- picojson's compact text ------------------------------------------------

def _no_duplicates(pairs):
    seen = {}
    for k, v in pairs:
        if k in seen:
            raise ValueError("member %r twice" % k)
        seen[k] = v
    return seen


def _no_constants(name):
    raise ValueError("%s is not JSON" % name)


def parse_json(raw):
    """The object that raw holds (insertion order kept), or (None, reason)."""
    try:
        value = json.loads(raw.decode("utf-8"), object_pairs_hook=_no_duplicates, parse_constant=_no_constants)
    except (UnicodeDecodeError, ValueError) as e:
        return None, "not JSON: %s" % e
    if not isinstance(value, dict):
        return None, "not a JSON object"
    return value, None


def first_difference(got, want):
    i = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    return "first difference at byte %d: %r, expected %r" % (i, got[i:i + 16], want[i:i + 16])


def compact_fault(raw, value):
    if raw == picojson(value):
        return None
    if raw == picojson(value, sort_keys=False):
        return "members are not in bytewise key order"
    if raw == picojson(value, escape_slash=False):
        return "'/' is not written as '\\/'"
    if raw == picojson(value, sort_keys=False, escape_slash=False):
        return "members are not in bytewise key order and '/' is not written as '\\/'"
    return "not picojson's compact form (%s)" % first_difference(raw, picojson(value))


# --- handed-out values --------------------------------------------------------

def fresh(kind):
    with lock:
        counter[0] += 1
        n = counter[0]
    tag = "".join(w[0] for w in kind.split("_"))
    return "%s%d-%s%s%s" % (tag, n, os.urandom(6).hex(), AWKWARD, base64.b64encode(os.urandom(6)).decode())


def issue(kind, **info):
    value = fresh(kind)
    with lock:
        issued.setdefault(kind, []).append(value)
        meta[(kind, value)] = info
    return value


def issued_info(kind, value):
    with lock:
        return meta.get((kind, value))


def issued_keys():
    with lock:
        return [(v, dict(meta[("key", v)])) for v in issued.get("key", [])]


# --- addresses and checks -----------------------------------------------------

def host_port(request):
    host = request.header("Host") or ""
    return host.rpartition(":")[2] if ":" in host else ""


def env_split(cfg, env):
    part = cfg["da_env_%d" % env]
    slash = part.find("/")
    return (part, "") if slash < 0 else (part[:slash], part[slash:])


def audience(cfg, env, port):
    return with_port(cfg["da_url_prefix"] + cfg["da_env_%d" % env] + cfg["da_label_0"] + cfg["da_domain"], port)


def find_route(cfg, path, ctx):
    """(env, api, project in the path or None), or a reason."""
    misplaced = None
    for env in range(3):
        base = env_split(cfg, env)[1]
        for label in range(3):
            for api in APIS:
                tmpl = cfg["da_path_%d" % api]
                head, dollar, tail = tmpl.partition("$")
                pattern = re.escape(base + cfg["da_label_%d" % label] + cfg["da_domain"] + head)
                if dollar:
                    pattern += "([^/]+)" + re.escape(tail)
                m = re.match(pattern + r"\Z", path)
                if not m:
                    continue
                if LABEL_OF_API[api] != label:
                    ctx.update(api=api, env=env)
                    misplaced = "api %d under host label %d (it belongs under label %d)" % (api, label, LABEL_OF_API[api])
                    continue
                return env, api, (urllib.parse.unquote(m.group(1)) if dollar else None)
    return misplaced or "unknown path %s" % path


def check_headers(request, api):
    want = [n.lower() for n in JSON_HEADERS[api]]
    got = [n.lower() for n, _ in request.headers if n.lower() in CLIENT_HEADERS]
    for name in CLIENT_HEADERS:
        if got.count(name) > 1:
            return "header %s sent %d times" % (name, got.count(name))
    for name in want:
        if name not in got:
            return "x-da-signature missing" if name == "x-da-signature" else "header %s missing" % name
    for name in got:
        if name not in want:
            return "unexpected header %s" % name
    if got != want:
        return "headers out of order: %s, expected %s" % (", ".join(got), ", ".join(want))
    return None


def check_signature(request, cfg, env, project, iat=None):
    value = request.header("x-da-signature")
    if value is None:
        return "x-da-signature missing"
    if value == "":
        return "x-da-signature is empty"
    m = SIGNATURE.match(value)
    if not m:
        return "x-da-signature %r is not t=<seconds>,v1=<128 lower-case hex digits>" % value
    if len(m.group(1)) > 1 and m.group(1).startswith("0"):
        return "x-da-signature t has leading zeros"
    t = int(m.group(1))
    if abs(t - time.time()) > CLOCK_SLACK_S:
        return "x-da-signature t=%d is %d s away from the server's clock" % (t, t - int(time.time()))
    if iat is not None and t != iat:
        return "x-da-signature t=%d differs from the JWT's iat %d" % (t, iat)
    if not hmac.compare_digest(m.group(2), signature_of(cfg["da_signature_key_%d" % env], t, project)):
        return ("x-da-signature v1 does not match the HMAC-SHA512 of \"%d.<project>\" with the signature key "
                "of environment %d" % (t, env))
    return None


def bearer(request):
    auth = request.header("Authorization") or ""
    return auth[7:] if auth.startswith("Bearer ") else None


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def check_jwt(token, cfg, env, port, project, client_token, issued_key):
    """The claims of a token the service accepts, or (None, reason)."""
    if token is None:
        return None, "authorization is not a bearer token"
    parts = token.split(".")
    if len(parts) != 3:
        return None, "JWT has %d segments" % len(parts)
    head, body, sig = parts
    if head != cfg["da_jwt_header"]:
        return None, "JWT header segment %r differs from the configured one" % head
    if len(sig) != 86 or not B64URL.match(sig):
        return None, "JWT signature segment is not 86 base64url characters"
    if not B64URL.match(body) or len(body) % 4 == 1:
        return None, "JWT payload segment is not unpadded base64url"
    raw = b64url_decode(body)
    claims, reason = parse_json(raw)
    if reason:
        return None, "JWT payload is " + reason
    reason = compact_fault(raw, claims)
    if reason:
        return None, "JWT payload: " + reason

    signing_input = (head + "." + body).encode()
    defaults = {e: cfg["da_jwt_default_key_%d" % e] for e in range(3)}
    key = None
    if issued_key:
        for value, info in issued_keys():
            if hmac.compare_digest(jwt_mac(value, signing_input), sig):
                if info.get("env") != env:
                    return None, "JWT is signed with a key issued for environment %s" % info.get("env")
                key = value
        if key is None:
            if any(hmac.compare_digest(jwt_mac(k, signing_input), sig) for k in defaults.values()):
                return None, "JWT is signed with the default key where a key from the JWT-key request is needed"
            return None, "JWT signature matches no key issued by the JWT-key request"
    else:
        for e, k in defaults.items():
            if hmac.compare_digest(jwt_mac(k, signing_input), sig):
                if e != env:
                    return None, "JWT is signed with the default key of environment %d" % e
                key = k
        if key is None:
            if any(hmac.compare_digest(jwt_mac(v, signing_input), sig) for v, _ in issued_keys()):
                return None, "JWT is signed with an issued key where the default key is expected (no x-da-signature)"
            return None, "JWT signature does not match the default key of environment %d" % env

    aud = audience(cfg, env, port)
    try:
        jwt.decode(token, key, algorithms=["HS512"], audience=aud, issuer=cfg["da_jwt_issuer"],
                   leeway=CLOCK_SLACK_S, options={"require": ["exp", "iat", "iss", "aud"]})
    except jwt.PyJWTError as e:
        return None, "JWT refused: %s" % e

    names = set(claims)
    if names != set(CLAIMS):
        return None, "JWT claims differ: missing %s, extra %s" % (sorted(set(CLAIMS) - names), sorted(names - set(CLAIMS)))
    for name in CLAIMS:
        if name not in ("aud", "exp", "iat") and not isinstance(claims[name], str):
            return None, "JWT claim %s is not a string" % name
    if claims["aud"] != [aud]:
        return None, "JWT aud %r, expected [%r]" % (claims["aud"], aud)
    for name in ("iat", "exp"):
        if type(claims[name]) is not int:
            return None, "JWT %s is not an integer" % name
    if abs(claims["iat"] - time.time()) > CLOCK_SLACK_S:
        return None, "JWT iat %d is far from the server's clock" % claims["iat"]
    if claims["exp"] != claims["iat"] + JWT_LIFETIME_S:
        return None, "JWT exp is iat + %d, expected iat + %d" % (claims["exp"] - claims["iat"], JWT_LIFETIME_S)
    if claims["iss"] != cfg["da_jwt_issuer"]:
        return None, "JWT iss %r" % claims["iss"]
    if claims["pf"] != "WIN":
        return None, "JWT pf %r" % claims["pf"]
    if claims["tit"] != project:
        return None, "JWT tit %r differs from the project %r" % (claims["tit"], project)
    if claims["ust"] not in ("", "1", "2"):
        return None, "JWT ust %r" % claims["ust"]
    if claims["cls"] != ("1" if client_token else ""):
        return None, "JWT cls %r in a %s token" % (claims["cls"], "client" if client_token else "user")
    ids = (claims["pfid"], claims["sub"], claims["tid"])
    if client_token and ids != ("", "", ""):
        return None, "client JWT names a user (pfid, sub, tid %r)" % (ids,)
    if not client_token and (not claims["sub"] or len(set(ids)) != 1):
        return None, "user JWT pfid, sub, tid %r are not one user id" % (ids,)
    return claims, None


def check_access_token(request, env):
    token = bearer(request)
    if token is None:
        return None, "authorization is not a bearer token"
    info = issued_info("access_token", token)
    if info is None:
        return None, "access token was not issued"
    if info.get("env") != env:
        return None, "access token was issued in environment %s" % info.get("env")
    return info, None


def check_json_body(request, api, project):
    body, reason = parse_json(request.body)
    if reason:
        return None, "body is " + reason
    names = set(body)
    want = set(BODY_MEMBERS[api])
    if names != want:
        return None, "body members differ: missing %s, extra %s" % (sorted(want - names), sorted(names - want))
    for name, value in body.items():
        if not isinstance(value, str):
            return None, "body member %s is not a string" % name
    reason = compact_fault(request.body, body)
    if reason:
        return None, "body: " + reason
    if body["title"] != project:
        return None, "body title %r differs from the project %r" % (body["title"], project)
    if api == 6:
        if body["auth_method"] not in ("email", "password"):
            return None, "body auth_method %r" % body["auth_method"]
        for name in ("device_id", "device_name", "device_os"):
            if not body[name]:
                return None, "body %s is empty" % name
    return body, None


# --- forms ------------------------------------------------------------------------

def enc(value):
    return urllib.parse.quote_plus(value, safe="").encode("ascii")


def parse_form(raw):
    """[(name, value bytes)] of an x-www-form-urlencoded body, or a reason."""
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError:
        return "form body holds bytes that are not ASCII"
    fields = []
    for part in text.split("&"):
        name, sep, value = part.partition("=")
        if not sep:
            return "form field %r has no '='" % part
        fields.append((urllib.parse.unquote_plus(name),
                       urllib.parse.unquote_to_bytes(value.replace("+", " "))))
    return fields


def grant_of(cfg, grant_type):
    return {
        b"urn:ietf:params:oauth:grant-type:device_code": "device_code",
        urllib.parse.unquote(cfg["da_grant_password_realm"]).encode(): "password_realm",
        urllib.parse.unquote(cfg["da_grant_mfa_otp"]).encode(): "mfa_otp",
        b"refresh_token": "refresh_token",
    }.get(grant_type)


def form_name(key):
    return key.strip("&").rstrip("=")


def form_layout(cfg, api, grant):
    """The fields of a form in order and its exact text from the fields."""
    scope = b"&scope=openid+offline_access&audience="
    if api == 9:
        return (["client_id", "scope", "audience"],
                lambda f: b"client_id=" + enc(f["client_id"]) + scope + enc(f["audience"]))
    if grant == "device_code":
        return (["client_id", "device_code", "grant_type"],
                lambda f: b"client_id=" + enc(f["client_id"]) + b"&device_code=" + enc(f["device_code"])
                + b"&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code")
    if grant == "password_realm":
        client_key, password_key = cfg["da_form_password_client_key"], cfg["da_form_password_key"]
        return ([form_name(client_key), "grant_type", "realm", "username", form_name(password_key), "scope", "audience"],
                lambda f: client_key.encode() + enc(f[form_name(client_key)]) + b"&grant_type="
                + cfg["da_grant_password_realm"].encode() + b"&realm=crm-user-db&username=" + enc(f["username"])
                + password_key.encode() + enc(f[form_name(password_key)]) + scope + enc(f["audience"]))
    if grant == "mfa_otp":
        client_key, otp_key = cfg["da_form_otp_client_key"], cfg["da_form_otp_key"]
        return ([form_name(client_key), "grant_type", "mfa_token", form_name(otp_key)],
                lambda f: client_key.encode() + enc(f[form_name(client_key)]) + b"&grant_type="
                + cfg["da_grant_mfa_otp"].encode() + b"&mfa_token=" + enc(f["mfa_token"]) + otp_key.encode()
                + enc(f[form_name(otp_key)]))
    return (["client_id", "grant_type", "refresh_token"],
            lambda f: b"client_id=" + enc(f["client_id"]) + b"&grant_type=refresh_token&refresh_token="
            + enc(f["refresh_token"]))


def check_form(request, cfg, api, env, port, ctx):
    fields = parse_form(request.body)
    if isinstance(fields, str):
        return None, fields
    names = [n for n, _ in fields]
    for name in set(names):
        if names.count(name) > 1:
            return None, "form field %s twice" % name
    values = dict(fields)
    grant = None
    if api == 10:
        if "grant_type" not in values:
            return None, "form has no grant_type"
        grant = grant_of(cfg, values["grant_type"])
        if grant is None:
            return None, "unknown grant_type %r" % values["grant_type"].decode("utf-8", "replace")
        ctx["grant"] = grant
    order, build = form_layout(cfg, api, grant)
    if set(names) != set(order):
        return None, "form fields %s, expected %s" % (", ".join(names), ", ".join(order))
    text = {n: v.decode("utf-8", "surrogateescape") for n, v in values.items()}
    ctx["fields"] = {n: v.decode("utf-8", "replace") for n, v in values.items()}
    aud = audience(cfg, env, port)
    if "audience" in text and text["audience"] != aud:
        return None, "form audience %r, expected %r" % (text["audience"], aud)
    want = build({n: v.encode("utf-8", "surrogateescape") for n, v in text.items()})
    if request.body != want:
        return None, "form body is not byte-exact (%s)" % first_difference(request.body, want)

    with lock:
        known = dict(client)
    client_id = text.get("client_id", text.get(form_name(cfg["da_form_password_client_key"]),
                                                text.get(form_name(cfg["da_form_otp_client_key"]))))
    ctx["client_id"] = client_id
    if api == 9 or grant == "device_code":
        if client_id != known["device_client_id"]:
            return None, "client_id %r is not the device client" % client_id
    elif grant in ("password_realm", "mfa_otp"):
        if client_id != known["password_client_id"]:
            return None, "client_id %r is not the password client" % client_id
    elif grant == "refresh_token":
        if client_id not in (known["device_client_id"], known["password_client_id"]):
            return None, "client_id %r is no known client" % client_id
    secret_field = {"device_code": "device_code", "mfa_otp": "mfa_token", "refresh_token": "refresh_token"}.get(grant)
    if secret_field:
        info = issued_info(secret_field, text[secret_field])
        if info is None:
            return None, "%s was not issued" % secret_field
        if info.get("env") != env:
            return None, "%s was issued in environment %s" % (secret_field, info.get("env"))
        ctx["user"] = info.get("user")
    if grant == "password_realm":
        if text["realm"] != "crm-user-db":
            return None, "realm %r" % text["realm"]
        if not text["username"] or not text[form_name(cfg["da_form_password_key"])]:
            return None, "empty username or password"
        ctx["user"] = text["username"]
    if grant == "mfa_otp" and not text[form_name(cfg["da_form_otp_key"])]:
        return None, "empty one-time password"
    return text, None


# --- the service ----------------------------------------------------------------------

def verify(request, cfg, ctx):
    """None when the request is one the service accepts; fills ctx."""
    if request.method != "POST":
        return "method %s" % request.method
    route = find_route(cfg, request.path, ctx)
    if isinstance(route, str):
        return route
    env, api, path_project = route
    ctx.update(api=api, env=env)
    reason = check_headers(request, api)
    if reason:
        return reason
    m = USER_AGENT.match(request.header("User-Agent") or "")
    if not m:
        return "user agent %r" % request.header("User-Agent")
    project = ctx["project"] = m.group(1)
    if path_project is not None and path_project != project:
        return "project %r in the path differs from the user agent's %r" % (path_project, project)
    port = host_port(request)
    want_host = with_port(env_split(cfg, env)[0], port)
    if not port or request.header("Host") != want_host:
        return "Host %r, expected the environment's host %r" % (request.header("Host"), want_host)
    if request.header("Content-Type") != CONTENT_TYPE[api]:
        return "content type %r" % request.header("Content-Type")
    if api <= 5 and request.body:
        return "body of %d bytes where none is sent" % len(request.body)

    if api == 2:
        with lock:
            cid, secret = client["client_id"], client["client_secret"]
        want = "Basic " + base64.b64encode(("%s:%s" % (cid, secret)).encode()).decode()
        if request.header("Authorization") != want:
            return "Basic authorization is not that of client %r" % cid
        ctx["client_id"] = cid
        return check_signature(request, cfg, env, project)
    if api <= 5:
        signed = api >= 2
        if signed:
            reason = check_signature(request, cfg, env, project)
            if reason:
                return reason
        claims, reason = check_jwt(bearer(request), cfg, env, port, project, api == 5, signed)
        if reason:
            return reason
        if api != 5:
            ctx["user"] = claims["sub"]
        ctx["ust"] = claims["ust"]
        if signed:
            return check_signature(request, cfg, env, project, iat=claims["iat"])
        return None
    if api <= 8:
        info, reason = check_access_token(request, env)
        if reason:
            return reason
        ctx["user"] = info.get("user")
        ctx["grant"] = info.get("grant")
        body, reason = check_json_body(request, api, project)
        if reason:
            return reason
        ctx["fields"] = body
        return None
    _, reason = check_form(request, cfg, api, env, port, ctx)
    return reason


def note(ctx, ok, reason=None, form=None):
    verdict = {"api": ctx.get("api"), "env": ctx.get("env"), "ok": ok, "reason": reason,
               "project": ctx.get("project"), "user": ctx.get("user"), "grant": ctx.get("grant"),
               "client_id": ctx.get("client_id"), "fields": ctx.get("fields"), "path": ctx.get("path"),
               "form": form, "time": time.time()}
    with lock:
        verdicts.append(verdict)
        if len(verdicts) > VERDICT_LIMIT:
            del verdicts[:len(verdicts) - VERDICT_LIMIT]


def link_answer(ctx):
    user, api = ctx["user"], ctx["api"]
    with lock:
        link = dict(links.get(user, {"state": "not_linked"}))
        counts = polls.setdefault(user, {})
        counts[api] = counts.get(api, 0) + 1
    state = link["state"]
    if state == "linked":
        # A real CRM ID is shorter than the 36-character user ID it stands for.
        value = {"status": 2, "crmid": link.get("crmid") or "crm-" + user.replace("-", "")[:12]}
        if link.get("account_type") is not None:
            value["account_type"] = link["account_type"]
        return value
    if state == "unlinked":
        return {"status": 3}
    if state == "banned":
        return {"status": 9}
    if api in (0, 3):
        return {"status": 0, "url": link.get("url") or LINK_URL + user}
    return {"status": 0}


def token_answer(ctx):
    info = {"env": ctx["env"], "user": ctx.get("user"), "client_id": ctx.get("client_id"), "grant": ctx.get("grant")}
    return {"access_token": issue("access_token", **info), "refresh_token": issue("refresh_token", **info),
            "id_token": issue("id_token", **info), "expires_in": 3600, "token_type": "Bearer"}


def default_answer(ctx, cfg):
    api = ctx["api"]
    if api == 2:
        return jwtkey_answer("good", ctx, cfg)
    if api in (0, 1, 3, 4):
        return link_answer(ctx)
    if api == 5:
        with lock:
            return {"device_client_id": client["device_client_id"],
                    "password_client_id": client["password_client_id"], "interval": 5}
    if api == 9:
        user_code = issue("user_code", env=ctx["env"])
        return {"device_code": issue("device_code", env=ctx["env"], client_id=ctx.get("client_id")),
                "user_code": user_code,
                "verification_uri_complete": VERIFY_URL + urllib.parse.quote(user_code, safe=""),
                "expires_in": 900, "interval": 5}
    if api == 10:
        return token_answer(ctx)
    return {}


def jwtkey_answer(name, ctx, cfg):
    env, project = ctx["env"], ctx["project"]

    def hash_of(key):
        k = (project + "." + cfg["da_signature_key_%d" % env]).encode()
        return hmac.new(k, key.encode(), hashlib.sha512).hexdigest()

    # Only keys whose answer the library must accept are remembered: a JWT
    # signed with any other one shows that a refused answer was used.
    if name in ("good", "upper", "data"):
        key = issue("key", env=env, project=project)
    else:
        key = fresh("key")
    h = hash_of(key)
    if name == "upper":
        return {"key": key, "hash": h.upper()}
    if name == "data":
        return {"data": {"key": key, "hash": h}}
    if name == "wrong":
        return {"key": key, "hash": hash_of(fresh("key"))}
    if name == "short":
        return {"key": key, "hash": h[:127]}
    if name == "long":
        return {"key": key, "hash": h + "0"}
    if name == "nonhex":
        return {"key": key, "hash": "zz" + h[2:]}
    if name == "empty_key":
        return {"key": "", "hash": hash_of("")}
    if name == "numeric_key":
        return {"key": 12345, "hash": hash_of("12345")}
    if name == "no_hash":
        return {"key": key}
    return {"key": key, "hash": h}


def substitute(value, ctx, cfg, port):
    if isinstance(value, dict):
        return {k: substitute(v, ctx, cfg, port) for k, v in value.items()}
    if isinstance(value, list):
        return [substitute(v, ctx, cfg, port) for v in value]
    if isinstance(value, str) and value.startswith("@cfg:"):
        name = value[5:]
        if name not in cfg:
            raise ValueError("no configuration value %s" % name)
        return with_port(cfg[name], port) if isinstance(cfg[name], str) else cfg[name]
    if isinstance(value, str) and value.startswith("@issue:"):
        kind = value[7:]
        if kind not in ISSUE_KINDS:
            raise ValueError("unknown kind to issue: %s" % kind)
        if ctx is None:
            return value
        info = {"env": ctx["env"], "user": ctx.get("user"), "client_id": ctx.get("client_id"),
                "grant": ctx.get("grant")}
        if kind == "key":
            info["project"] = ctx.get("project")
        return issue(kind, **info)
    return value


def form_answer(form, api, ctx, cfg, port):
    """The answer of a queued form; with ctx None only checks the form."""
    form = dict(form)
    if "jwtkey" in form:
        name = form.pop("jwtkey")
        if api != 2 or name not in JWTKEY_FORMS:
            raise ValueError("jwtkey form %r for api %d" % (name, api))
        status = form.pop("status", 200)
        headers = [tuple(h) for h in form.pop("headers", [])]
        value = jwtkey_answer(name, ctx, cfg) if ctx is not None else {}
        return Answer.json(status, value, headers, **form)
    if "json" in form:
        form["json"] = substitute(form["json"], ctx, cfg, port)
    return Answer.from_script(form)


@endpoint("/cfg/da/", prefix=True)
def account_server(request):
    cfg = config()
    ctx = {"path": request.path}
    reason = verify(request, cfg, ctx)
    if reason:
        note(ctx, False, reason)
        return Answer.json(400, {"verify": reason})
    api = ctx["api"]
    with lock:
        queue = forms.get(api)
        form = queue.pop(0) if queue else None
    if form is not None:
        if api in (0, 1, 3, 4):
            link_answer(ctx)  # a scripted poll is still a poll
        answer = form_answer(form, api, ctx, cfg, host_port(request))
        note(ctx, True, form=form)
        return answer
    scripted = idp_answer(ctx, cfg)
    if scripted is not None:
        note(ctx, True)
        return Answer.json(*scripted)
    value = default_answer(ctx, cfg)
    note(ctx, True)
    return Answer.json(200, value)


# --- control ----------------------------------------------------------------------------

def refuse(text):
    return Answer.json(400, {"error": text})


@endpoint("/account/forms", methods=("POST",))
def set_forms(request):
    try:
        wanted = request.json()
        api = wanted["api"]
        if type(api) is not int or api not in APIS:
            return refuse("api %r is no endpoint" % (api,))
        cfg = config()
        for form in wanted["forms"]:
            if not isinstance(form, dict):
                return refuse("a form is a JSON object")
            form_answer(form, api, None, cfg, "")  # refuse a bad form now, not at request time
    except (ValueError, KeyError, TypeError) as e:
        return refuse(str(e))
    with lock:
        forms.setdefault(api, []).extend(wanted["forms"])
    return Answer.json(200, {"ok": True})


@endpoint("/account/state", methods=("GET",))
def get_state(request):
    q = request.query_params()
    with lock:
        selected = [v for v in verdicts
                    if ("user" not in q or v["user"] == q["user"]) and ("api" not in q or str(v["api"]) == q["api"])]
        state = {"verdicts": selected,
                 "issued": {kind: list(issued.get(kind, [])) for kind in ISSUE_KINDS},
                 "forms_left": {str(api): len(forms.get(api, [])) for api in APIS},
                 "client": dict(client)}
    return Answer.json(200, state)


@endpoint("/account/reset", methods=("POST",))
def reset(request):
    with lock:
        forms.clear()
        verdicts.clear()
        issued.clear()
        meta.clear()
        links.clear()
        polls.clear()
        client.clear()
        client.update(DEFAULT_CLIENT)
        idp_reset()
    return Answer.json(200, {"ok": True})


@endpoint("/account/client", methods=("POST",))
def set_client(request):
    try:
        wanted = request.json()
    except ValueError as e:
        return refuse(str(e))
    if not isinstance(wanted, dict) or any(k not in DEFAULT_CLIENT or not isinstance(v, str) for k, v in wanted.items()):
        return refuse("members are strings among %s" % ", ".join(DEFAULT_CLIENT))
    with lock:
        client.update(wanted)
        now = dict(client)
    return Answer.json(200, {"ok": True, "client": now})


@endpoint("/account/link", methods=("POST",))
def set_link(request):
    try:
        wanted = request.json()
    except ValueError as e:
        return refuse(str(e))
    user = wanted.get("user") if isinstance(wanted, dict) else None
    if not isinstance(user, str) or not user or wanted.get("state") not in LINK_STATES:
        return refuse("needs \"user\" and \"state\" (one of %s)" % ", ".join(LINK_STATES))
    link = {"state": wanted["state"]}
    for name in ("crmid", "account_type", "url"):
        if name in wanted:
            link[name] = wanted[name]
    with lock:
        links[user] = link
    return Answer.json(200, {"ok": True})


@endpoint("/account/polls", methods=("GET",))
def get_polls(request):
    user = request.query_params().get("user", "")
    with lock:
        counts = dict(polls.get(user, {}))
    return Answer.json(200, {"polls": sum(counts.values()), "by_api": {str(k): v for k, v in counts.items()}})



# --- the scripted identity provider --------------------------------------------
#
# Off until POST /account/idp turns it on; then the OAuth side (9, 10) and
# the device endpoints (6, 7) answer as a real identity provider would, by
# the state below, instead of the default successes. Queued forms still come
# first.

IDP_DEFAULTS = {
    "device_expires_in": 900,   # lifetime of a device code, seconds
    "device_interval": 5,       # polling interval that device codes ask for
    "access_expires_in": 3600,  # lifetime of access tokens
    "rotate_refresh": True,     # a refresh hands out a new refresh token and retires the old one
    "refresh_without_new": False,  # a refresh answers without a refresh token
    "register_verify": False,   # device registration asks for a verification
    "verify_pending": 0,        # verification polls answered pending before it is accepted
    "accounts": {},             # mail -> {"password", "otp" (none: no second factor), "banned"}
}
idp = {"on": False, "settings": dict(IDP_DEFAULTS), "codes": {}, "mfa": {}, "retired": set(), "verify_polls": 0,
       "devices": []}


def idp_reset():
    idp.update(on=False, settings=dict(IDP_DEFAULTS), codes={}, mfa={}, retired=set(), verify_polls=0, devices=[])


def idp_error(cfg, name, description="", **extra):
    value = {"error": cfg[name], "error_description": description}
    value.update(extra)
    return 403, value


def idp_tokens(ctx, new_refresh=True):
    info = {"env": ctx["env"], "user": ctx.get("user"), "client_id": ctx.get("client_id"), "grant": ctx.get("grant")}
    value = {"access_token": issue("access_token", **info), "id_token": issue("id_token", **info),
             "expires_in": idp["settings"]["access_expires_in"], "token_type": "Bearer"}
    if new_refresh:
        value["refresh_token"] = issue("refresh_token", **info)
    return 200, value


def idp_answer(ctx, cfg):
    """(status, json) of the identity provider, or None for the default answer."""
    api, grant, fields = ctx["api"], ctx.get("grant"), ctx.get("fields") or {}
    new_refresh = True
    with lock:
        if not idp["on"]:
            return None
        st = idp["settings"]
        if api == 9:
            # Short, as a player types it: the client holds at most 31 characters.
            user_code = "".join("BCDFGHJKLMNPQRSTVWXZ"[b % 20] for b in os.urandom(8))
            user_code = user_code[:4] + "-" + user_code[4:]
            issued.setdefault("user_code", []).append(user_code)
            code = issue_locked("device_code", env=ctx["env"], client_id=ctx.get("client_id"))
            idp["codes"][code] = {"user_code": user_code, "state": "pending",
                                  "expires_at": time.time() + st["device_expires_in"]}
            return 200, {"device_code": code, "user_code": user_code,
                         "verification_uri_complete": VERIFY_URL + urllib.parse.quote(user_code, safe=""),
                         "expires_in": st["device_expires_in"], "interval": st["device_interval"]}
        if api == 10 and grant == "device_code":
            code = idp["codes"].get(fields.get("device_code"))
            if code is None or code["state"] in ("used", "refused"):
                return idp_error(cfg, "da_error_token_refused", "code")
            if time.time() > code["expires_at"]:
                return idp_error(cfg, "da_error_device_code_expired", "expired")
            if code["state"] == "pending":
                return idp_error(cfg, "da_error_device_code_pending", "pending")
            code["state"] = "used"
        elif api == 10 and grant == "password_realm":
            account = st["accounts"].get(fields.get("username"))
            password = fields.get(form_name(cfg["da_form_password_key"]))
            if account is None or account.get("password") != password:
                return idp_error(cfg, "da_error_token_refused", "password")
            if account.get("banned"):
                return idp_error(cfg, "da_error_token_banned", cfg["da_error_token_banned_description"])
            if account.get("otp"):
                token = issue_locked("mfa_token", env=ctx["env"], user=fields.get("username"))
                idp["mfa"][token] = account["otp"]
                return idp_error(cfg, "da_error_mfa_required", "otp", mfa_token=token)
        elif api == 10 and grant == "mfa_otp":
            if idp["mfa"].get(fields.get("mfa_token")) != fields.get(form_name(cfg["da_form_otp_key"])):
                return idp_error(cfg, "da_error_token_refused", "otp")
        elif api == 10 and grant == "refresh_token":
            token = fields.get("refresh_token")
            if token in idp["retired"]:
                return idp_error(cfg, "da_error_token_refused", "retired")
            if st["rotate_refresh"] and not st["refresh_without_new"]:
                idp["retired"].add(token)
            new_refresh = not st["refresh_without_new"]
        elif api == 6:
            idp["devices"].append(fields.get("device_id"))
            if st["register_verify"]:
                return idp_error(cfg, "da_error_device_verification_required", "verify")
            return 200, {}
        elif api == 7:
            idp["verify_polls"] += 1
            if idp["verify_polls"] <= st["verify_pending"]:
                return idp_error(cfg, "da_error_device_verification_pending", "pending")
            return 200, {}
        else:
            return None
    return idp_tokens(ctx, new_refresh)


def issue_locked(kind, **info):
    """issue() for a caller that holds the lock."""
    counter[0] += 1
    tag = "".join(w[0] for w in kind.split("_"))
    value = "%s%d-%s%s%s" % (tag, counter[0], os.urandom(6).hex(), AWKWARD, base64.b64encode(os.urandom(6)).decode())
    issued.setdefault(kind, []).append(value)
    meta[(kind, value)] = info
    return value


@endpoint("/account/idp", methods=("POST", "GET"))
def set_idp(request):
    if request.method == "GET":
        with lock:
            codes = [dict(v, device_code=k) for k, v in idp["codes"].items()]
            return Answer.json(200, {"on": idp["on"], "codes": codes, "verify_polls": idp["verify_polls"],
                                     "devices": list(idp["devices"]), "retired": sorted(idp["retired"])})
    try:
        wanted = request.json()
    except ValueError as e:
        return refuse(str(e))
    if not isinstance(wanted, dict) or any(k not in IDP_DEFAULTS for k in wanted):
        return refuse("members among %s" % ", ".join(IDP_DEFAULTS))
    with lock:
        idp["on"] = True
        idp["settings"].update(wanted)
    return Answer.json(200, {"ok": True})


@endpoint("/account/approve", methods=("POST",))
def approve(request):
    """{"user_code": ..., "state": "approved" | "refused"}: the player's answer
    at the verification page; without a user code, to the newest code."""
    try:
        wanted = request.json()
    except ValueError as e:
        return refuse(str(e))
    state = wanted.get("state", "approved") if isinstance(wanted, dict) else None
    if state not in ("approved", "refused"):
        return refuse("state is approved or refused")
    with lock:
        items = list(idp["codes"].items())
        if wanted.get("user_code") is not None:
            items = [kv for kv in items if kv[1]["user_code"] == wanted["user_code"]]
        if not items:
            return refuse("no such user code")
        items[-1][1]["state"] = state
    return Answer.json(200, {"ok": True})
