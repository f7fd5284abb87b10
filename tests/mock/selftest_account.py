#!/usr/bin/python3
"""The account endpoints of the mock (endpoints/account.py), driven the way
the library drives them, against the instance the ctest fixture runs:

    selftest_account.py STATE_FILE

A sequence of good requests to every endpoint must all be accepted, a table
of faulty ones must each be refused with a verdict that names the fault, and
the control requests must keep their promises. Prints "N passed, N failed".
"""

import base64
import hashlib
import hmac
import http.client
import json
import os
import ssl
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = os.path.join(HERE, "..", "..", "config", "test.json")

PROJECT = "norvoSelfTest"
USER = "selftest-%d" % os.getpid()
ENV = 0
LABEL_OF_API = {0: 0, 1: 0, 2: 1, 3: 1, 4: 1, 5: 1, 6: 1, 7: 1, 8: 1, 9: 2, 10: 2}
CLIENT = ("norvo-test-client", "norvo-test-client-secret")
DEVICE_CLIENT = "norvo-device-client"
PASSWORD_CLIENT = "norvo-password-client"

with open(sys.argv[1]) as f:
    STATE = json.load(f)
with open(CONFIG, encoding="utf-8") as f:
    RAW_CFG = json.load(f)
if "configured" not in STATE:
    print("the mock has no configured listener (NORVO_MOCK_PORT unset)\n0 passed, 1 failed")
    sys.exit(1)
PORT = str(STATE["configured"])
CFG = {k: v.replace("@NORVO_MOCK_PORT@", PORT) if isinstance(v, str) else v for k, v in RAW_CFG.items()}
TLS = ssl.create_default_context(cafile=STATE["ca"])

results = {"passed": 0, "failed": 0}
sent = [0]


def check(name, ok, detail=""):
    results["passed" if ok else "failed"] += 1
    if not ok:
        print("FAIL %s %s" % (name, detail))


# --- the control interface, on the plain listener -------------------------------

def control(method, path, value=None):
    c = http.client.HTTPConnection("localhost", STATE["http"], timeout=10)
    body = json.dumps(value).encode() if value is not None else None
    c.request(method, path, body=body, headers={"Content-Type": "application/json"} if body else {})
    r = c.getresponse()
    out = (r.status, json.loads(r.read() or b"null"))
    c.close()
    return out


def last_verdict():
    return control("GET", "/account/state")[1]["verdicts"][-1]


# --- the library's side -----------------------------------------------------------

def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def compact(value, sort=True, slash=True):
    text = json.dumps(value, separators=(",", ":"), sort_keys=sort, ensure_ascii=False).replace("\x7f", "\\u007f")
    return (text.replace("/", "\\/") if slash else text).encode("utf-8")


def audience(env=ENV):
    return CFG["da_url_prefix"] + CFG["da_env_%d" % env] + CFG["da_label_0"] + CFG["da_domain"]


def path_of(api, env=ENV, project=PROJECT, label=None):
    env_path = CFG["da_env_%d" % env][CFG["da_env_%d" % env].index("/"):]
    label = LABEL_OF_API[api] if label is None else label
    return env_path + CFG["da_label_%d" % label] + CFG["da_domain"] + CFG["da_path_%d" % api].replace("$", project, 1)


def signature(t, key=None, project=PROJECT):
    key = CFG["da_signature_key_%d" % ENV] if key is None else key
    mac = hmac.new(key.encode(), ("%d.%s" % (t, project)).encode(), hashlib.sha512).hexdigest()
    return "t=%d,v1=%s" % (t, mac)


def make_jwt(key, iat, client=False, user=USER, claims=None, writer=compact):
    ident = "" if client else user
    payload = {"aud": [audience()], "cls": "1" if client else "", "exp": iat + 600, "iat": iat,
               "iss": CFG["da_jwt_issuer"], "pf": "WIN", "pfid": ident, "sub": ident, "tid": ident,
               "tit": PROJECT, "ust": ""}
    payload.update(claims or {})
    head = CFG["da_jwt_header"] + "." + b64url(writer(payload))
    return head + "." + b64url(hmac.new(key.encode(), head.encode(), hashlib.sha512).digest())


def enc(value):
    return urllib.parse.quote_plus(value, safe="")


UA = ("User-Agent", "norvoUploadClient/1.7.0 (%s)" % PROJECT)
JSON_CT = ("Content-Type", "application/json")
FORM_CT = ("Content-Type", "application/x-www-form-urlencoded")


def send(api, headers, body=b"", path=None, method="POST"):
    """(status, answer) of one request as WinHTTP would send it."""
    sent[0] += 1
    c = http.client.HTTPSConnection("localhost", int(PORT), timeout=10, context=TLS)
    c.putrequest(method, path or path_of(api), skip_accept_encoding=True)  # Host: localhost:<port>
    for name, value in headers:
        c.putheader(name, value)
    c.putheader("Content-Length", str(len(body)))
    c.endheaders(body or None)
    r = c.getresponse()
    raw = r.read()
    c.close()
    try:
        return r.status, json.loads(raw)
    except ValueError:
        return r.status, raw


def jwtkey_request(t=None, sig_key=None, secret=CLIENT[1]):
    t = int(time.time()) if t is None else t
    basic = "Basic " + base64.b64encode(("%s:%s" % (CLIENT[0], secret)).encode()).decode()
    return [JSON_CT, ("Authorization", basic), ("x-da-signature", signature(t, sig_key)), UA]


def poll_request(api, key=None, user=USER, iat=None, t=None, **jwt_args):
    """Link-status poll: the default key for 0 and 1, an issued key for 3 and 4."""
    iat = int(time.time()) if iat is None else iat
    signed = api in (3, 4)
    token = make_jwt(key if signed else CFG["da_jwt_default_key_%d" % ENV], iat, user=user, **jwt_args)
    headers = [JSON_CT, ("Authorization", "Bearer " + token), UA]
    if signed:
        headers.append(("x-da-signature", signature(iat if t is None else t)))
    return headers


def auth_info_request(key, sig=None):
    iat = int(time.time())
    return [JSON_CT, ("Authorization", "Bearer " + make_jwt(key, iat, client=True)),
            ("x-da-signature", signature(iat) if sig is None else sig), UA]


def bearer_request(token):
    return [JSON_CT, ("Authorization", "Bearer " + token), UA]


def device_form(client_id=DEVICE_CLIENT, aud=None):
    return ("client_id=" + enc(client_id) + "&scope=openid+offline_access&audience=" + enc(aud or audience())).encode()


def device_grant(code, client_id=DEVICE_CLIENT):
    return ("client_id=" + enc(client_id) + "&device_code=" + enc(code)
            + "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code").encode()


def password_grant(user, password, quote=enc):
    return (CFG["da_form_password_client_key"] + quote(PASSWORD_CLIENT) + "&grant_type=" + CFG["da_grant_password_realm"]
            + "&realm=crm-user-db&username=" + quote(user) + CFG["da_form_password_key"] + quote(password)
            + "&scope=openid+offline_access&audience=" + quote(audience())).encode()


def otp_grant(mfa, otp):
    return (CFG["da_form_otp_client_key"] + enc(PASSWORD_CLIENT) + "&grant_type=" + CFG["da_grant_mfa_otp"]
            + "&mfa_token=" + enc(mfa) + CFG["da_form_otp_key"] + enc(otp)).encode()


def refresh_grant(token, client_id=DEVICE_CLIENT):
    return ("client_id=" + enc(client_id) + "&grant_type=refresh_token&refresh_token=" + enc(token)).encode()


def register_body(**members):
    value = {"auth_method": "email", "device_id": "dev-1", "device_name": "Norvo PC/1 \"A\"\x01\x7f",
             "device_os": "Windows 10", "title": PROJECT}
    value.update(members)
    return compact({k: v for k, v in value.items() if v is not None})


def lower_percent(value):
    return "%".join(p[:2].lower() + p[2:] if i else p for i, p in enumerate(enc(value).split("%")))


# --- the checks ---------------------------------------------------------------------

def good_requests():
    """Every endpoint in the order a login goes through them; returns what was
    handed out for the tables that follow."""
    got = {}
    user2 = USER + "-b"

    def key_hash_ok(answer):
        k = (PROJECT + "." + CFG["da_signature_key_%d" % ENV]).encode()
        want = hmac.new(k, answer["key"].encode(), hashlib.sha512).digest()
        return len(answer["hash"]) == 128 and bytes.fromhex(answer["hash"]) == want

    steps = [
        ("jwt key", lambda: send(2, jwtkey_request()),
         lambda a: key_hash_ok(a) and got.setdefault("key", a["key"])),
        ("first poll, default key", lambda: send(0, poll_request(0)),
         lambda a: a == {"status": 0, "url": "https://link.norvo.test/l/" + USER}),
        ("later poll, default key", lambda: send(1, poll_request(1)), lambda a: a == {"status": 0}),
        ("first poll, issued key", lambda: send(3, poll_request(3, got["key"])),
         lambda a: a == {"status": 0, "url": "https://link.norvo.test/l/" + USER}),
        ("link set", lambda: (200, control("POST", "/account/link", {"user": USER, "state": "linked",
                                                                      "crmid": "crm/7", "account_type": "full"})[1]),
         lambda a: a == {"ok": True}),
        ("later poll, linked", lambda: send(4, poll_request(4, got["key"])),
         lambda a: a == {"status": 2, "crmid": "crm/7", "account_type": "full"}),
        ("auth info", lambda: send(5, auth_info_request(got["key"])),
         lambda a: a == {"device_client_id": DEVICE_CLIENT, "password_client_id": PASSWORD_CLIENT, "interval": 5}),
        ("device authorization", lambda: send(9, [FORM_CT, UA], device_form()),
         lambda a: a["expires_in"] == 900 and a["interval"] == 5 and got.setdefault("device_code", a["device_code"])
         and "+" in a["device_code"] and a["verification_uri_complete"].endswith(enc(a["user_code"]))),
        ("device-code grant", lambda: send(10, [FORM_CT, UA], device_grant(got["device_code"])),
         lambda a: a["token_type"] == "Bearer" and a["expires_in"] == 3600 and a["id_token"]
         and got.setdefault("refresh", a["refresh_token"]) and got.setdefault("access", a["access_token"])),
        ("password grant", lambda: send(10, [FORM_CT, UA], password_grant("pl+1@x.test", "p a&s/s=%~\u00e9")),
         lambda a: set(a) == {"access_token", "refresh_token", "id_token", "expires_in", "token_type"}),
        ("mfa form queued", lambda: control("POST", "/account/forms", {"api": 10, "forms": [
            {"status": 403, "json": {"error": "@cfg:da_error_mfa_required", "error_description": "otp",
                                     "mfa_token": "@issue:mfa_token"}}]}), lambda a: a == {"ok": True}),
        ("password grant, one-time password asked", lambda: send(10, [FORM_CT, UA], password_grant("pl+1@x.test", "pw")),
         lambda a: a["error"] == CFG["da_error_mfa_required"] and got.setdefault("mfa", a["mfa_token"])),
        ("one-time-password grant", lambda: send(10, [FORM_CT, UA], otp_grant(got["mfa"], "123 456")),
         lambda a: "access_token" in a),
        ("refresh grant", lambda: send(10, [FORM_CT, UA], refresh_grant(got["refresh"])),
         lambda a: "access_token" in a),
        ("device registration", lambda: send(6, bearer_request(got["access"]), register_body()), lambda a: a == {}),
        ("device verification", lambda: send(7, bearer_request(got["access"]),
                                             compact({"device_id": "", "title": PROJECT})), lambda a: a == {}),
        ("logout", lambda: send(8, bearer_request(got["access"]), compact({"title": PROJECT})), lambda a: a == {}),
        ("jwt key forms queued", lambda: control("POST", "/account/forms", {"api": 2, "forms": [
            {"jwtkey": "upper"}, {"jwtkey": "short"}, {"jwtkey": "data", "delay_ms": 10}]}),
         lambda a: a == {"ok": True}),
        ("jwt key, upper-case hash", lambda: send(2, jwtkey_request()),
         lambda a: a["hash"] == a["hash"].upper() and key_hash_ok(a) and got.setdefault("upper", a["key"])),
        ("jwt key, 127 digits", lambda: send(2, jwtkey_request()), lambda a: len(a["hash"]) == 127),
        ("jwt key inside data", lambda: send(2, jwtkey_request()), lambda a: key_hash_ok(a["data"])),
        ("key of an upper-case answer signs", lambda: send(5, auth_info_request(got["upper"])),
         lambda a: "device_client_id" in a),
        ("another player, banned", lambda: control("POST", "/account/link", {"user": user2, "state": "banned"}),
         lambda a: a == {"ok": True}),
        ("banned poll", lambda: send(1, poll_request(1, user=user2)), lambda a: a == {"status": 9}),
        ("first player unlinked", lambda: control("POST", "/account/link", {"user": USER, "state": "unlinked"}),
         lambda a: a == {"ok": True}),
        ("unlinked poll", lambda: send(4, poll_request(4, got["key"])), lambda a: a == {"status": 3}),
        ("polls counted per player", lambda: control("GET", "/account/polls?user=" + USER),
         lambda a: a["polls"] == 5 and a["by_api"] == {"0": 1, "1": 1, "3": 1, "4": 2}),
    ]
    first = sent[0]
    for name, run, ok in steps:
        try:
            status, answer = run()
            passed = status in (200, 403) and bool(ok(answer))
        except Exception as e:  # noqa: BLE001 - a step that breaks is a failed step
            passed, answer = False, "%s: %s" % (type(e).__name__, e)
        check("good: " + name, passed, repr(answer)[:400])
    state = control("GET", "/account/state")[1]
    bad = [v for v in state["verdicts"] if not v["ok"]]
    check("good: every verdict ok", not bad, repr(bad)[:400])
    requests = sent[0] - first
    check("good: one verdict per request", len(state["verdicts"]) == requests,
          "%d verdicts, %d requests" % (len(state["verdicts"]), requests))
    check("good: forms used up", set(state["forms_left"].values()) == {0}, repr(state["forms_left"]))
    check("good: mfa token remembered", got.get("mfa") in state["issued"]["mfa_token"])
    grants = [v["grant"] for v in state["verdicts"] if v["api"] == 10]
    check("good: grants named", grants == ["device_code", "password_realm", "password_realm", "mfa_otp", "refresh_token"],
          repr(grants))
    return got


def bad_requests(got):
    now = int(time.time())
    key, access = got.get("key", "none"), got.get("access", "none")
    jk = jwtkey_request()
    other_key = CFG["da_signature_key_1"]
    cases = [
        # name, api, headers, body, path/method, what the verdict must say
        ("header order", 2, [jk[0], jk[1], jk[3], jk[2]], b"", None, "headers out of order"),
        ("missing signature", 2, [jk[0], jk[1], jk[3]], b"", None, "x-da-signature missing"),
        ("empty signature", 5, auth_info_request(key, sig=""), b"", None, "x-da-signature is empty"),
        ("stale t", 2, jwtkey_request(t=now - 3600), b"", None, "away from the server's clock"),
        ("signature key of another environment", 2, jwtkey_request(sig_key=other_key), b"", None, "v1 does not match"),
        ("wrong client secret", 2, jwtkey_request(secret="nope"), b"", None, "Basic authorization"),
        ("default key on a signed poll", 3, poll_request(3, CFG["da_jwt_default_key_0"]), b"", None,
         "signed with the default key"),
        ("issued key on an unsigned poll", 0, [JSON_CT, ("Authorization", "Bearer " + make_jwt(key, now)), UA], b"",
         None, "issued key where the default key"),
        ("payload not in key order", 0, poll_request(0, writer=lambda v: compact(dict(reversed(list(v.items()))), sort=False)),
         b"", None, "bytewise key order"),
        ("'/' unescaped", 0, poll_request(0, writer=lambda v: compact(v, slash=False)), b"", None, "'/' is not written"),
        ("payload with spaces", 1, poll_request(1, writer=lambda v: json.dumps(v, sort_keys=True).encode()), b"", None,
         "not picojson's compact form"),
        ("exp not iat + 600", 1, poll_request(1, claims={"exp": now + 3600}), b"", None, "exp is iat + 3600"),
        ("client token on a poll", 1, poll_request(1, claims={"cls": "1"}), b"", None, "cls"),
        ("signature t is not the iat", 4, poll_request(4, key, iat=now, t=now + 1), b"", None, "differs from the JWT's iat"),
        ("body where none is sent", 1, poll_request(1), b"{}", None, "body of 2 bytes"),
        ("project of the path", 3, poll_request(3, key), b"", path_of(3, project="other"), "differs from the user agent"),
        ("host label of another api", 2, jk, b"", path_of(2, label=0), "host label"),
        ("unknown path", 2, jk, b"", path_of(2)[:-3] + "x", "unknown path"),
        ("method", 2, jk, b"", None, "method GET"),
        ("unknown access token", 7, bearer_request(access + "x"), compact({"device_id": "d", "title": PROJECT}), None,
         "access token was not issued"),
        ("registration body not compact", 6, bearer_request(access), register_body().replace(b",", b", "), None,
         "not picojson's compact form"),
        ("registration body member missing", 6, bearer_request(access), register_body(device_os=None), None,
         "body members differ"),
        ("registration body in insertion order", 6, bearer_request(access),
         compact({"title": PROJECT, "auth_method": "email", "device_id": "d", "device_name": "n", "device_os": "o"},
                 sort=False), None, "bytewise key order"),
        ("authorization on a form request", 9, [FORM_CT, ("Authorization", "Bearer " + access), UA], device_form(),
         None, "unexpected header authorization"),
        ("password client on device authorization", 9, [FORM_CT, UA], device_form(PASSWORD_CLIENT), None,
         "not the device client"),
        ("audience of another environment", 9, [FORM_CT, UA], device_form(aud=audience(1)), None, "form audience"),
        ("lower-case percent digits", 10, [FORM_CT, UA], password_grant("a@b", "p/w", quote=lower_percent), None,
         "byte-exact"),
        ("device code not issued", 10, [FORM_CT, UA], device_grant(got.get("device_code", "") + "x"), None,
         "device_code was not issued"),
    ]
    control("POST", "/account/forms", {"api": 7, "forms": [{"status": 403, "json": {"error": "tvpen"}}]})
    for name, api, headers, body, path, want in cases:
        method = "GET" if want == "method GET" else "POST"
        try:
            status, answer = send(api, headers, body, path=path, method=method)
            verdict = last_verdict()
            reason = answer.get("verify", "") if isinstance(answer, dict) else ""
            ok = status == 400 and not verdict["ok"] and verdict["reason"] == reason and want in reason
        except Exception as e:  # noqa: BLE001
            ok, reason = False, "%s: %s" % (type(e).__name__, e)
        check("bad: " + name, ok, "%s -> %r" % (want, reason))
    forms_left = control("GET", "/account/state")[1]["forms_left"]
    check("bad: a refused request leaves the queued form", forms_left["7"] == 1, repr(forms_left))


def control_requests():
    refusals = [
        ("unknown jwtkey form", {"api": 2, "forms": [{"jwtkey": "bogus"}]}),
        ("jwtkey form for another api", {"api": 5, "forms": [{"jwtkey": "good"}]}),
        ("unknown configuration value", {"api": 10, "forms": [{"json": {"error": "@cfg:da_nothing"}}]}),
        ("unknown kind to issue", {"api": 10, "forms": [{"json": {"x": "@issue:password"}}]}),
        ("bad answer key", {"api": 6, "forms": [{"stauts": 403}]}),
        ("no such api", {"api": 11, "forms": []}),
    ]
    for name, value in refusals:
        check("control: refuses " + name, control("POST", "/account/forms", value)[0] == 400)
    check("control: client values change",
          control("POST", "/account/client", {"device_client_id": "other-device"})[1]["client"]["device_client_id"]
          == "other-device")
    control("POST", "/account/reset")
    state = control("GET", "/account/state")[1]
    check("control: reset forgets and restores",
          state["verdicts"] == [] and not any(state["issued"].values()) and set(state["forms_left"].values()) == {0}
          and state["client"]["device_client_id"] == DEVICE_CLIENT, repr(state)[:400])
    check("control: reset forgets link states", send(1, poll_request(1))[1] == {"status": 0}
          and control("GET", "/account/polls?user=" + USER)[1]["polls"] == 1)
    control("POST", "/account/reset")


def main():
    control("POST", "/account/reset")
    got = good_requests()
    bad_requests(got)
    control_requests()
    print("%d passed, %d failed" % (results["passed"], results["failed"]))
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
