"""The reward and external-link service, at the paths that the test
configuration names (config/test.json, the "svc_*" values): its base address
is the account service's form with the service's host label, so every
request arrives at "/cfg/da/e<env>" + svc_label + da_domain + the endpoint's
path, for instance "/cfg/da/e0/hsv/dom/s/reward/list".

Checks, as the real service makes them (a failure answers 400
{"verify": reason} and is remembered as a verdict):
  - the endpoint's method (GET for the JWT key, the fetch and the external
    link, POST for the submit); the Host header is the environment's host.
  - the client's own headers are exactly Content-Type ("application/json"),
    Authorization, x-da-signature, User-Agent, once each, in this order;
    User-Agent "norvoUploadClient/1.7.0 (<project>)", the same project as in
    the JWT-key path.
  - x-da-signature "t=<seconds>,v1=<hex HMAC-SHA512 of '<t>.<project>'>"
    keyed with the environment's svc_signature_key, t near the clock and
    equal to the JWT's iat.
  - JWT key: Basic authorization of the expected client.
  - the others: a Bearer JWT whose header segment is svc_jwt_header, whose
    payload is picojson's compact text of its own object, signed HS512 with a
    key handed out here for that environment and project, accepted by PyJWT
    with the audience (the base address) and svc_jwt_issuer, and with exactly
    the claims aud, exp = iat + 600, iat, iss, pf, sub, tit.
  - the submit body: exactly {"d_incentive_id": [...], "twitch_benefit_id":
    [...]}, arrays of strings in bytewise order, in picojson's compact text.

See README.md in the folder above for the default answers and the control
requests under /services/.
"""

import base64
import hashlib
import hmac
import json
import os
import re
import threading
import time

import jwt

from mockauth import config, jwt_mac, picojson, signature_of, with_port
from mockcore import Answer, endpoint


CLOCK_SLACK_S = 300
JWT_LIFETIME_S = 600
VERDICT_LIMIT = 5000
APIS = ("jwtkey", "fetch", "submit", "link")
METHOD = {"jwtkey": "GET", "fetch": "GET", "submit": "POST", "link": "GET"}
HEADERS = ("content-type", "authorization", "x-da-signature", "user-agent")
CLAIMS = ("aud", "exp", "iat", "iss", "pf", "sub", "tit")
PLATFORM_LABELS = ("WinGoogle", "MSPC", "Steam", "Epic", "PC")
USER_AGENT = re.compile(r"norvoUploadClient/1\.7\.0 \((.+)\)\Z", re.S)
SIGNATURE = re.compile(r"t=([0-9]+),v1=([0-9a-f]{128})\Z")
B64URL = re.compile(r"[A-Za-z0-9_-]*\Z")
DEFAULT_CLIENT = {"client_id": "norvo-svc-client", "client_secret": "norvo-svc-client-secret"}
JWTKEY_FORMS = ("good", "wrong", "short", "long", "nonhex", "no_key", "numeric_key", "data", "empty_key", "no_hash")
AWKWARD = '+/=&%"\\~'

DEFAULT_FETCH = {
    "twitch_auth_status": 1,
    "d_incentive_list": [
        {"d_incentive_id": "gen-1", "d_incentive_type": 1, "reward_status": 0},
        {"d_incentive_id": "gen-2/x", "d_incentive_type": 4, "reward_status": 2},
    ],
    "twitch_d_incentive_list": [
        {"d_incentive_id": "tw-1", "d_incentive_type": 3,
         "twitch_reward_list": [{"twitch_benefit_id": "bn-1", "twitch_reward_status": 0},
                                {"twitch_benefit_id": "bn-2", "twitch_reward_status": 3}]},
    ],
}
DEFAULT_LINK = {"link_list": [{"external_service_id": "steam", "link_status": 1},
                              {"external_service_id": "twitch", "link_status": 0}]}

lock = threading.Lock()
forms = {}       # api -> [form, ...]
verdicts = []    # oldest first
issued = []      # [(key, env, project)]
counts = {}      # api -> requests that passed the checks
client = dict(DEFAULT_CLIENT)
counter = [0]


def parse_object(raw):
    try:
        value = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        return None, "not JSON: %s" % e
    if not isinstance(value, dict):
        return None, "not a JSON object"
    return value, None


def fresh_key():
    with lock:
        counter[0] += 1
        n = counter[0]
    return "sk%d-%s%s%s" % (n, os.urandom(6).hex(), AWKWARD, base64.b64encode(os.urandom(6)).decode())


def env_parts(cfg, env):
    part = cfg["da_env_%d" % env]
    slash = part.find("/")
    return (part, "") if slash < 0 else (part[:slash], part[slash:])


def base_path(cfg, env):
    return env_parts(cfg, env)[1] + cfg["svc_label"] + cfg["da_domain"]


def base_url(cfg, env, port):
    return with_port(cfg["da_url_prefix"] + cfg["da_env_%d" % env] + cfg["svc_label"] + cfg["da_domain"], port)


def route(cfg, path):
    """(env, api, project or None), or a reason."""
    for env in range(3):
        base = base_path(cfg, env)
        if not path.startswith(base + "/"):
            continue
        rest = path[len(base):]
        key_path = cfg["svc_jwt_key_path"]
        if rest.startswith(key_path) and len(rest) > len(key_path):
            return env, "jwtkey", rest[len(key_path):]
        if rest == cfg["svc_reward_path_prefix"] + cfg["svc_reward_fetch_path"]:
            return env, "fetch", None
        if rest == cfg["svc_reward_path_prefix"] + cfg["svc_reward_submit_path"]:
            return env, "submit", None
        if rest == cfg["svc_external_link_path"]:
            return env, "link", None
        return "unknown service path %s" % path
    return "unknown service path %s" % path


def key_hash(cfg, env, project, key):
    return hmac.new((project + "." + cfg["svc_signature_key_%d" % env]).encode(), key.encode(),
                    hashlib.sha512).hexdigest()


def check_signature(request, cfg, env, project, iat=None):
    value = request.header("x-da-signature")
    if not value:
        return "x-da-signature is missing or empty"
    m = SIGNATURE.match(value)
    if not m:
        return "x-da-signature %r is not t=<seconds>,v1=<128 lower-case hex digits>" % value
    t = int(m.group(1))
    if abs(t - time.time()) > CLOCK_SLACK_S:
        return "x-da-signature t=%d is far from the server's clock" % t
    if iat is not None and t != iat:
        return "x-da-signature t=%d differs from the JWT's iat %d" % (t, iat)
    if not hmac.compare_digest(m.group(2), signature_of(cfg["svc_signature_key_%d" % env], t, project)):
        return "x-da-signature v1 is not signed with the service key of environment %d" % env
    return None


def check_jwt(request, cfg, env, port, project):
    auth = request.header("Authorization") or ""
    if not auth.startswith("Bearer "):
        return None, "authorization is not a bearer token"
    token = auth[7:]
    parts = token.split(".")
    if len(parts) != 3:
        return None, "JWT has %d segments" % len(parts)
    head, body, sig = parts
    if head != cfg["svc_jwt_header"]:
        return None, "JWT header segment %r differs from the configured one" % head
    if not B64URL.match(body) or len(body) % 4 == 1 or len(sig) != 86 or not B64URL.match(sig):
        return None, "JWT segments are not unpadded base64url"
    raw = base64.urlsafe_b64decode(body + "=" * (-len(body) % 4))
    claims, reason = parse_object(raw)
    if reason:
        return None, "JWT payload is " + reason
    if raw != picojson(claims):
        return None, "JWT payload is not picojson's compact text"
    signing_input = (head + "." + body).encode()
    with lock:
        keys = list(issued)
    key = None
    for value, key_env, key_project in keys:
        if hmac.compare_digest(jwt_mac(value, signing_input), sig):
            if key_env != env or key_project != project:
                return None, "JWT is signed with a key issued for environment %d, project %r" % (key_env, key_project)
            key = value
    if key is None:
        return None, "JWT signature matches no key issued by the JWT-key request"
    aud = base_url(cfg, env, port)
    try:
        jwt.decode(token, key, algorithms=["HS512"], audience=aud, issuer=cfg["svc_jwt_issuer"],
                   leeway=CLOCK_SLACK_S, options={"require": ["exp", "iat", "iss", "aud"]})
    except jwt.PyJWTError as e:
        return None, "JWT refused: %s" % e
    if set(claims) != set(CLAIMS):
        return None, "JWT claims %s, expected %s" % (sorted(claims), sorted(CLAIMS))
    if claims["aud"] != [aud]:
        return None, "JWT aud %r, expected [%r]" % (claims["aud"], aud)
    if type(claims["iat"]) is not int or type(claims["exp"]) is not int:
        return None, "JWT iat and exp are not integers"
    if claims["exp"] != claims["iat"] + JWT_LIFETIME_S:
        return None, "JWT exp is not iat + %d" % JWT_LIFETIME_S
    if claims["iss"] != cfg["svc_jwt_issuer"]:
        return None, "JWT iss %r" % claims["iss"]
    if claims["pf"] not in PLATFORM_LABELS:
        return None, "JWT pf %r" % claims["pf"]
    if claims["tit"] != project:
        return None, "JWT tit %r differs from the project %r" % (claims["tit"], project)
    if not isinstance(claims["sub"], str) or not claims["sub"]:
        return None, "JWT sub is empty"
    return claims, None


def check_submit_body(request):
    body, reason = parse_object(request.body)
    if reason:
        return None, "submit body is " + reason
    if list(body) != ["d_incentive_id", "twitch_benefit_id"]:
        return None, "submit body members %s" % list(body)
    for name, ids in body.items():
        if not isinstance(ids, list) or any(not isinstance(i, str) for i in ids):
            return None, "submit body %s is not an array of strings" % name
        if [i.encode() for i in ids] != sorted(i.encode() for i in ids):
            return None, "submit body %s is not in bytewise order" % name
    if request.body != picojson(body):
        return None, "submit body is not picojson's compact text"
    return body, None


def verify(request, cfg, ctx):
    r = route(cfg, request.path)
    if isinstance(r, str):
        return r
    env, api, path_project = r
    ctx.update(env=env, api=api)
    if request.method != METHOD[api]:
        return "method %s for %s" % (request.method, api)
    got = [n.lower() for n, _ in request.headers if n.lower() in HEADERS]
    if got != list(HEADERS):
        return "headers %s, expected %s" % (", ".join(got), ", ".join(HEADERS))
    if request.header("Content-Type") != "application/json":
        return "content type %r" % request.header("Content-Type")
    m = USER_AGENT.match(request.header("User-Agent") or "")
    if not m:
        return "user agent %r" % request.header("User-Agent")
    project = ctx["project"] = m.group(1)
    host = request.header("Host") or ""
    port = host.rpartition(":")[2] if ":" in host else ""
    if not port or host != with_port(env_parts(cfg, env)[0], port):
        return "Host %r is not the environment's host" % host
    if api != "submit" and request.body:
        return "body of %d bytes where none is sent" % len(request.body)
    if api == "jwtkey":
        if path_project != project:
            return "project %r in the path differs from the user agent's %r" % (path_project, project)
        with lock:
            cid, secret = client["client_id"], client["client_secret"]
        want = "Basic " + base64.b64encode(("%s:%s" % (cid, secret)).encode()).decode()
        if request.header("Authorization") != want:
            return "Basic authorization is not that of client %r" % cid
        return check_signature(request, cfg, env, project)
    claims, reason = check_jwt(request, cfg, env, port, project)
    if reason:
        return reason
    ctx.update(sub=claims["sub"], pf=claims["pf"])
    reason = check_signature(request, cfg, env, project, iat=claims["iat"])
    if reason:
        return reason
    if api == "submit":
        body, reason = check_submit_body(request)
        if reason:
            return reason
        ctx["fields"] = body
    return None


def jwtkey_answer(name, ctx, cfg):
    env, project = ctx["env"], ctx["project"]
    # Only the keys of answers the library must accept are remembered: a JWT
    # signed with any other shows that a refused answer was used.
    key = fresh_key()
    if name in ("good", "data"):
        with lock:
            issued.append((key, env, project))
    h = key_hash(cfg, env, project, key)
    return {
        "good": {"key": key, "hash": h},
        "wrong": {"key": key, "hash": key_hash(cfg, env, project, fresh_key())},
        "short": {"key": key, "hash": h[:127]},
        "long": {"key": key, "hash": h + "0"},
        "nonhex": {"key": key, "hash": "zz" + h[2:]},
        "no_key": {"hash": h},
        "numeric_key": {"key": 12345, "hash": key_hash(cfg, env, project, "12345")},
        "data": {"data": {"key": key, "hash": h}},
        "empty_key": {"key": "", "hash": key_hash(cfg, env, project, "")},
        "no_hash": {"key": key},
    }[name]


def default_answer(ctx, cfg):
    api = ctx["api"]
    if api == "jwtkey":
        return jwtkey_answer("good", ctx, cfg)
    if api == "fetch":
        return DEFAULT_FETCH
    if api == "link":
        return DEFAULT_LINK
    return {}


def form_answer(form, ctx, cfg):
    """The answer of a queued form; with ctx None only checks the form."""
    form = dict(form)
    if form.pop("default", False):
        value = default_answer(ctx, cfg) if ctx is not None else {}
        return Answer.json(form.pop("status", 200), value, [tuple(h) for h in form.pop("headers", [])], **form)
    if "jwtkey" in form:
        name = form.pop("jwtkey")
        if name not in JWTKEY_FORMS:
            raise ValueError("unknown jwtkey form %r" % name)
        value = jwtkey_answer(name, ctx, cfg) if ctx is not None else {}
        return Answer.json(form.pop("status", 200), value, [tuple(h) for h in form.pop("headers", [])], **form)
    return Answer.from_script(form)


def note(ctx, ok, reason=None, form=None):
    verdict = {"api": ctx.get("api"), "env": ctx.get("env"), "ok": ok, "reason": reason,
               "project": ctx.get("project"), "sub": ctx.get("sub"), "pf": ctx.get("pf"),
               "fields": ctx.get("fields"), "path": ctx.get("path"), "form": form, "time": time.time()}
    with lock:
        verdicts.append(verdict)
        del verdicts[:-VERDICT_LIMIT]


def service(request):
    cfg = config()
    ctx = {"path": request.path}
    reason = verify(request, cfg, ctx)
    if reason:
        note(ctx, False, reason)
        return Answer.json(400, {"verify": reason})
    api = ctx["api"]
    with lock:
        counts[api] = counts.get(api, 0) + 1
        queue = forms.get(api)
        form = queue.pop(0) if queue else None
    note(ctx, True, form=form)
    if form is not None:
        return form_answer(form, ctx, cfg)
    return Answer.json(200, default_answer(ctx, cfg))


def _register():
    cfg = config()
    for env in range(3):
        endpoint(base_path(cfg, env) + "/", prefix=True)(service)


_register()


# --- control ----------------------------------------------------------------------------

def refuse(text):
    return Answer.json(400, {"error": text})


@endpoint("/services/forms", methods=("POST",))
def set_forms(request):
    try:
        wanted = request.json()
        api = wanted["api"]
        if api not in APIS:
            return refuse("api %r is none of %s" % (api, ", ".join(APIS)))
        cfg = config()
        for form in wanted["forms"]:
            if not isinstance(form, dict):
                return refuse("a form is a JSON object")
            if "jwtkey" in form and api != "jwtkey":
                return refuse("jwtkey forms are for the jwtkey api")
            form_answer(form, None, cfg)
    except (ValueError, KeyError, TypeError) as e:
        return refuse(str(e))
    with lock:
        forms.setdefault(api, []).extend(wanted["forms"])
    return Answer.json(200, {"ok": True})


@endpoint("/services/state", methods=("GET",))
def get_state(request):
    with lock:
        state = {"verdicts": list(verdicts), "keys": [k for k, _, _ in issued],
                 "requests": {api: counts.get(api, 0) for api in APIS},
                 "forms_left": {api: len(forms.get(api, [])) for api in APIS}, "client": dict(client)}
    return Answer.json(200, state)


@endpoint("/services/reset", methods=("POST",))
def reset(request):
    with lock:
        forms.clear()
        verdicts.clear()
        issued.clear()
        counts.clear()
        client.clear()
        client.update(DEFAULT_CLIENT)
    return Answer.json(200, {"ok": True})


@endpoint("/services/client", methods=("POST",))
def set_client(request):
    try:
        wanted = request.json()
    except ValueError as e:
        return refuse(str(e))
    if not isinstance(wanted, dict) or any(k not in DEFAULT_CLIENT or not isinstance(v, str) for k, v in wanted.items()):
        return refuse("members are strings among %s" % ", ".join(DEFAULT_CLIENT))
    with lock:
        client.update(wanted)
    return Answer.json(200, {"ok": True})
