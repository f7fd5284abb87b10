#!/usr/bin/env python3
"""The build refuses a configuration with a value that is missing, too long or too short, unknown, not text,
without its required suffix, or an empty secret."""
import json
import os
import subprocess
import sys
import tempfile


def run(gen, schema, config):
    with tempfile.TemporaryDirectory() as d:
        cfg = os.path.join(d, "c.json")
        with open(cfg, "w") as f:
            json.dump(config, f)
        out = os.path.join(d, "o.h")
        r = subprocess.run([sys.executable, gen, schema, cfg, out], capture_output=True, text=True)
        text = open(out).read() if os.path.exists(out) else ""
        return r.returncode, r.stderr, text


def main():
    gen, schema_path = sys.argv[1:]
    values = json.load(open(schema_path))["values"]
    good = {k: "x" * (v["max"] - len(v.get("suffix", ""))) + v.get("suffix", "") for k, v in values.items()}
    failures = []
    code, err, text = run(gen, schema_path, good)
    if code != 0:
        failures.append("a valid configuration was refused: " + err)
    for k, v in good.items():
        if ('"%s"' % v) in text:
            failures.append("value of %s appears in clear in the header" % k)
    first = sorted(values)[0]
    cases = {
        "too long": dict(good, **{first: "x" * (values[first]["max"] + 1)}),
        "missing": {k: v for k, v in good.items() if k != first},
        "unknown": dict(good, unknown_value="x"),
        "not text": dict(good, **{first: 5}),
    }
    for k, v in sorted(values.items()):
        shortest = max(v.get("min", 0), 1 if v.get("secret") else 0)
        if shortest:
            cases["shorter than its minimum (%s)" % k] = dict(good, **{k: "x" * (shortest - 1)})
        if v.get("suffix"):
            cases["without its suffix (%s)" % k] = dict(good, **{k: "x" * v["max"]})
    secrets = [k for k, v in sorted(values.items()) if v.get("secret")]
    if secrets:
        cases["empty secret"] = dict(good, **{secrets[0]: ""})
    for name, cfg in cases.items():
        code, err, _ = run(gen, schema_path, cfg)
        if code == 0:
            failures.append("a configuration with a value %s was accepted" % name)
    print("\n".join(failures) or "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
