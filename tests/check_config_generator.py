#!/usr/bin/env python3
"""The build refuses a configuration with a value that is missing, too long, unknown or not text."""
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
    good = {k: "x" * v["max"] for k, v in values.items()}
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
    for name, cfg in cases.items():
        code, err, _ = run(gen, schema_path, cfg)
        if code == 0:
            failures.append("a configuration with a value %s was accepted" % name)
    print("\n".join(failures) or "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
