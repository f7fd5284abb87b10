#!/usr/bin/env python3
"""Renders texts to QR codes through the DLL's exports (as PNG files) and has
zbarimg read them back: what a real decoder reads must be the input, byte for
byte. Also checks the side each text gets at the version boundaries.

usage: qr_decode_check.py OUT_DIR COMMAND... (the command that runs the renderer)
"""
import os
import shutil
import subprocess
import sys


def pattern(length):
    # Lower case keeps the text in byte mode; the cycle catches reordering.
    return "".join(chr(ord("a") + i % 26) for i in range(length))


# name, ecl, border, expected side (None: not checked), text
CASES = [
    ("ascii_l", 0, 4, 21, "Hello, world!"),
    ("ascii_m", 1, 4, 21, "Hello, world!"),
    ("ascii_q", 2, 4, 25, "Hello, world!"),
    ("ascii_h", 3, 4, 25, "Hello, world!"),
    ("numeric", 0, 4, None, "31415926535897932384626433832795"),
    ("alnum", 1, 4, None, "HELLO WORLD $%*+-./:"),
    ("url_query", 1, 4, None,
     "https://account.example.invalid/link?code=ABCD-1234&state=x%20y&lang=ja-JP"
     "&redirect_uri=https%3A%2F%2Fgame.example.invalid%2Fcb%3Fa%3D1%26b%3D2"),
    ("utf8", 2, 4, None, "Grüße, ログイン 你好 — ✓ €"),
    ("ecl_below", -2, 4, 21, "Hello, world!"),
    ("ecl_above", 7, 4, 25, "Hello, world!"),
    # Byte-mode capacities: version 1/2, version 9/10 (the count field
    # widens), version 40, at the lowest and the highest level.
    ("l_v1_full", 0, 4, 21, pattern(17)),
    ("l_v2_first", 0, 4, 25, pattern(18)),
    ("l_v9_full", 0, 4, 53, pattern(230)),
    ("l_v10_first", 0, 4, 57, pattern(231)),
    ("l_v40_full", 0, 4, 177, pattern(2953)),
    ("l_too_long", 0, 4, 0, pattern(2954)),
    ("h_v1_full", 3, 4, 21, pattern(7)),
    ("h_v2_first", 3, 4, 25, pattern(8)),
    ("h_v40_full", 3, 4, 177, pattern(1273)),
    ("h_too_long", 3, 4, 0, pattern(1274)),
]
SCALE = 4


def main():
    out_dir, command = sys.argv[1], sys.argv[2:]
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    with open(os.path.join(out_dir, "cases.txt"), "w", encoding="ascii") as f:
        for name, ecl, border, _, text in CASES:
            f.write("%s %d %d %d %s\n" % (name, ecl, border, SCALE, text.encode("utf-8").hex()))
    run = subprocess.run(command + ["cases.txt"], cwd=out_dir, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        print("renderer failed with exit code %d" % run.returncode)
        return 1
    rendered = {}
    for line in run.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            rendered[parts[0]] = (int(parts[1]), int(parts[2]))

    failures = []
    for name, ecl, border, side, text in CASES:
        if name not in rendered:
            failures.append("%s: not rendered" % name)
            continue
        n, size = rendered[name]
        if side is not None and n != side:
            failures.append("%s: side %d, expected %d" % (name, n, side))
        if n == 0:
            continue
        if size != (n + 2 * border) ** 2 * 4:
            failures.append("%s: %d bytes for side %d and border %d" % (name, size, n, border))
        png = os.path.join(out_dir, name + ".png")
        dec = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", png],
                             capture_output=True, timeout=60)
        got = dec.stdout[:-1] if dec.stdout.endswith(b"\n") else dec.stdout
        if dec.returncode != 0 or got != text.encode("utf-8"):
            failures.append("%s: zbarimg exit %d read %r" % (name, dec.returncode, got[:80]))
        else:
            print("%-12s ecl %2d side %3d: decoded %d bytes" % (name, ecl, n, len(got)))
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
