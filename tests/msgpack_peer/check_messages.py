#!/usr/bin/env python3
"""Runs the message dump under Wine and decodes what it wrote with Debian's
python3-msgpack, a decoder that shares nothing with the library's encoder."""
import os
import re
import subprocess
import sys
import tempfile

import msgpack

TOP_KEYS = ["account", "event_name", "event_params", "lib_ver", "platform", "project",
            "session_id", "ts_micro", "unique_id", "user_id", "user_params"]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def decode(path):
    with open(path, "rb") as f:
        raw = f.read()
    # Pairs keep the order in which the encoder wrote the members.
    pairs = msgpack.unpackb(raw, raw=True, object_pairs_hook=lambda p: p, strict_map_key=False)
    plain = msgpack.unpackb(raw, raw=False, strict_map_key=False)
    return raw, pairs, plain


def ordered(pairs, where):
    keys = [k for k, _ in pairs]
    check(keys == sorted(keys), f"{where}: keys not in bytewise order: {keys}")
    for _, v in pairs:
        if isinstance(v, list) and v and isinstance(v[0], tuple):
            ordered(v, where)
        elif isinstance(v, list):
            for item in v:
                if isinstance(item, list) and item and isinstance(item[0], tuple):
                    ordered(item, where)


def common(name, raw, pairs, plain):
    check(raw[0] == 0x8B, f"{name}: first byte {raw[0]:#x}, not a map of 11")
    check(raw[1:9] == b"\xa7account", f"{name}: does not start with the key account")
    check([k.decode() for k, _ in pairs] == TOP_KEYS, f"{name}: keys {[k for k, _ in pairs]}")
    ordered(pairs, name)
    check(plain["lib_ver"] == "1.7.0", f"{name}: lib_ver {plain['lib_ver']!r}")
    ts = plain["ts_micro"]
    check(isinstance(ts, str) and re.fullmatch(r"[1-9][0-9]{15}", ts) is not None, f"{name}: ts_micro {ts!r}")
    check(re.fullmatch(r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}", plain["unique_id"])
          is not None, f"{name}: unique_id {plain['unique_id']!r}")
    check(plain["project"] == "dump-project" and plain["platform"] == "Windows", f"{name}: project/platform")
    check(plain["user_id"] == "0123ABCD-4567-89EF-0123-456789ABCDEF", f"{name}: user_id")
    check(plain["session_id"] == "SESSION-DUMP", f"{name}: session_id")
    check(plain["account"] == "", f"{name}: account {plain['account']!r}")
    ev = plain["event_params"]
    check(ev.get("app_version") == {"string": "2.3.4"}, f"{name}: app_version {ev.get('app_version')}")
    check("save_slot" not in ev, f"{name}: save_slot present")
    tz = os.environ.get("NORVO_EXPECT_TZ")
    if tz:
        check(ev.get("timezone") == {"string": tz}, f"{name}: timezone {ev.get('timezone')} != {tz}")


def main():
    argv = sys.argv[1:]
    sep = argv.index("--")
    outdir, command = argv[0], argv[sep + 1:]
    os.makedirs(outdir, exist_ok=True)
    run = subprocess.run(command + [outdir], capture_output=True, text=True, errors="replace")
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    if run.returncode != 0:
        print(f"message dump failed with {run.returncode}")
        return 1

    raw, pairs, m = decode(os.path.join(outdir, "pushed.msgpack"))
    common("pushed", raw, pairs, m)
    check(m["event_name"] == "stage_clear", "pushed: event_name")
    check(m["user_params"] == {"level": {"int": 42}, "nickname": {"string": "Zoë"}},
          f"pushed: user_params {m['user_params']}")
    ev = m["event_params"]
    expected = {
        "score": {"int": 5},
        "negative": {"int": -33},
        "ratio": {"float": 1.5},
        "stage": {"string": "forest/1"},
        "ints": {"int": [1, 2, 70000]},
        "floats": {"float": [0.25, -2.0]},
        "strings": {"string": ["a", "", "c"]},
        "items": {"int": [{"axe": 2}, {"sword": 1}]},
        "names": {"string": [{"a": ""}, {"b": "B"}]},
        "table": {"table": [[{"int": 1}, {"float": 0.5}, {"string": "x"}], []]},
    }
    for key, value in expected.items():
        check(ev.get(key) == value, f"pushed: {key} = {ev.get(key)!r}, expected {value!r}")
    check(set(ev) == set(expected) | {"app_version", "timezone"}, f"pushed: event keys {sorted(ev)}")
    # The golden bytes of an integer parameter: key "score", value {"int": 5}.
    check(b"\xa5score\x81\xa3int\x05" in raw, "pushed: golden bytes of score")
    check(b"\xa5ratio\x81\xa5float\xca\x3f\xc0\x00\x00" in raw, "pushed: golden bytes of ratio")

    raw, pairs, m = decode(os.path.join(outdir, "login.msgpack"))
    common("login", raw, pairs, m)
    check(m["event_name"] == "login", "login: event_name")
    check(m["ts_micro"] == "1700000000123456", f"login: ts_micro {m['ts_micro']}")
    check(m["user_params"] == {"language": {"string": "en"}, "region": {"string": "US"}}, "login: user_params")
    ev = {k: v["string"] for k, v in m["event_params"].items()}
    print("login message machine data:")
    for key in sorted(ev):
        print(f"  {key} = {ev[key]!r}")
    check(re.fullmatch(r".*Windows.* \([0-9]+\)", ev["system_os"]) is not None, f"login: system_os {ev['system_os']!r}")
    check(ev["system_processor"] != "", "login: system_processor empty")
    check(re.fullmatch(r"[1-9][0-9]*", ev["system_memory"]) is not None, f"login: system_memory {ev['system_memory']!r}")
    check(re.fullmatch(r"-?[1-9][0-9]*", ev["hwid"]) is not None, f"login: hwid {ev['hwid']!r}")
    check(ev["app_hash"] == "APPHASH", "login: app_hash")
    for key in ["geo_country", "geo_region", "geo_city", "user_ip"]:
        check(ev[key] == "", f"login: {key} {ev[key]!r}")
    check(ev["system_display"] != "", "login: no display from the WMI fallback")
    check(ev["system_display_memory"] == "" or ev["system_display_memory"].endswith(" MB"), "login: display memory")

    raw, pairs, m = decode(os.path.join(outdir, "heartbeat.msgpack"))
    common("heartbeat", raw, pairs, m)
    check(m["event_name"] == "heartbeat" and m["user_params"] == {}, "heartbeat: name or user_params")
    flags = {k: v for k, v in m["event_params"].items() if k not in ("app_version", "timezone")}
    check(flags == {"active": {"int": 1}, "disconnected": {"int": 0}, "suspended": {"int": 1}, "inFocus": {"int": 0}},
          f"heartbeat: {flags}")
    _, _, m = decode(os.path.join(outdir, "heartbeat2.msgpack"))
    check(m["event_params"]["suspended"] == {"int": 0}, "second heartbeat: suspended not cleared")

    for f in failures:
        print("FAIL:", f)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
