"""Decodes the trees that dump_trees.exe wrote with Debian's python3-msgpack
and compares them with the same trees described here, including the order of
every map's keys (ascending: bytewise for strings, numeric for integers).

usage: check_trees.py WORKDIR -- COMMAND...   (COMMAND runs dump_trees.exe)
"""
import os
import struct
import subprocess
import sys

import msgpack


def f32(x):
    return struct.unpack(">f", struct.pack(">f", x))[0]


def pattern(n, seed):
    return bytes((i * 7 + seed) % 256 for i in range(n))


def param(kind, value):
    return {kind: value}


def expected_trees():
    scalars = [None, True, False]
    scalars += [0, 1, 127, 128, 255, 256, 65535, 65536, -1, -32, -33, -128, -129, -32768, -32769,
                2**31 - 1, -2**31]
    scalars += [1.5, -0.0, f32(0.1), f32(3.4028234663852886e38), f32(1.401298464324817e-45), float("-inf")]
    scalars += [b"", b"abc", b"\xe3\x81\x82", b"\xe3"]

    strings = [pattern(n, n % 256) for n in (31, 32, 255, 256, 65535, 65536)]
    arrays = [[(i % 300) - 150 for i in range(n)] for n in (15, 16, 65535, 65536)]
    maps = [{i - 1000: str(i).encode() for i in range(n)} for n in (15, 16, 65535, 65536)]
    key_order = {b"\xe3": 0, b"b": 1, b"ab": 2, b"": 3, b"a": 4}

    event = {}
    for i in range(10):
        key = b"param_%d" % i
        if i % 3 == 0:
            event[key] = param(b"int", i * 1000 - 3000)
        elif i % 3 == 1:
            event[key] = param(b"float", f32(0.25 * i))
        else:
            event[key] = param(b"string", b"stage_%d" % i)
    event[b"attributes"] = param(b"map", {b"attr_%d" % i: (i * 1234567 if i % 2 else b"item") for i in range(20)})
    event[b"inventory"] = param(b"table", [[r, f32(r * 1.5), b"sword", -r * 300, r % 2 == 0] for r in range(20)])
    message = {
        b"ts_micro": b"1766741000123456",
        b"project": b"sample_project",
        b"account": b"",
        b"event_name": b"item_purchase",
        b"user_params": {b"level": param(b"int", 12)},
        b"event_params": event,
    }
    return {"scalars": scalars, "strings": strings, "arrays": arrays, "maps": maps,
            "key_order": key_order, "message": message}


def same(a, b, where):
    """Equality that also tells -0.0 from 0.0, floats from integers, and checks map order."""
    if isinstance(a, dict):
        if not isinstance(b, dict):
            return "%s: a map was expected" % where
        keys = list(a.keys())
        if keys != sorted(keys):
            return "%s: keys out of order: %r" % (where, keys[:8])
        if sorted(keys) != sorted(b.keys()):
            return "%s: keys differ" % where
        for k in keys:
            err = same(a[k], b[k], "%s[%r]" % (where, k))
            if err:
                return err
        return None
    if isinstance(a, list):
        if not isinstance(b, list) or len(a) != len(b):
            return "%s: array of %d, expected %s" % (where, len(a), len(b) if isinstance(b, list) else b)
        for i, (x, y) in enumerate(zip(a, b)):
            err = same(x, y, "%s[%d]" % (where, i))
            if err:
                return err
        return None
    if type(a) is not type(b) or a != b:
        return "%s: got %r, expected %r" % (where, a if not isinstance(a, bytes) else a[:16], b)
    if isinstance(a, float) and struct.pack(">d", a) != struct.pack(">d", b):
        return "%s: got %r, expected %r" % (where, a, b)
    return None


def main():
    workdir = sys.argv[1]
    command = sys.argv[sys.argv.index("--") + 1:]
    os.makedirs(workdir, exist_ok=True)
    for name in os.listdir(workdir):
        if name.endswith(".bin"):
            os.remove(os.path.join(workdir, name))
    subprocess.run(command, cwd=workdir, check=True, stdin=subprocess.DEVNULL)

    failures = []
    for name, expected in expected_trees().items():
        with open(os.path.join(workdir, name + ".bin"), "rb") as f:
            data = f.read()
        try:
            got = msgpack.unpackb(data, raw=True, strict_map_key=False)
        except Exception as e:  # ExtraData too: the dump must be exactly one value
            failures.append("%s: not decodable: %r" % (name, e))
            continue
        err = same(got, expected, name)
        if err:
            failures.append(err)
        else:
            print("%s: %d bytes decoded and equal" % (name, len(data)))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
