#!/usr/bin/env python3
"""The library's bcrypt under Wine against Linux's libxcrypt.

usage: check_bcrypt.py WINE_RUNNER... -- PROBE_EXE REFERENCE_EXE

With fixed salts the library's texts must equal what Linux's crypt_rn gives,
byte for byte. With the library's own salt the text must be "$2b$10$", 60
characters, and verify with python3-bcrypt.
"""
import subprocess
import sys

import bcrypt

CASES = [
    # (password bytes, salt bytes)
    (b"correct horse battery staple", bytes(range(16))),
    (b"", bytes(16)),
    (b"\xff" * 16, b"\xff" * 16),
    # A SHA-512 digest cut at its first zero byte is what the library hashes:
    # high bytes, the full 64 bytes when it holds no zero.
    (bytes((i * 37 + 11) % 255 + 1 for i in range(64)), bytes((i * 91) % 256 for i in range(16))),
    (bytes([0x80, 0x81, 0xFE, 0x7F]), bytes((255 - i) for i in range(16))),
    # bcrypt uses the first 72 bytes only.
    (b"x" * 100, bytes((i * 13 + 5) % 256 for i in range(16))),
]


def hexarg(data):
    return data.hex() if data else "-"


def run(cmd, lines):
    out = subprocess.run(cmd, input="".join(lines), capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        sys.exit("%s exited with %d: %s" % (cmd, out.returncode, out.stderr))
    return out.stdout.split()


def main():
    args = sys.argv[1:]
    sep = args.index("--")
    runner, (probe, reference) = args[:sep], args[sep + 1:]
    fixed = ["%s %s\n" % (hexarg(p), s.hex()) for p, s in CASES]
    own = ["%s -\n" % hexarg(p) for p, _ in CASES]
    want = run([reference], fixed)
    got = run(runner + [probe], fixed + own)
    failures = []
    if len(want) != len(CASES) or len(got) != 2 * len(CASES):
        sys.exit("unexpected output: %r / %r" % (want, got))
    for (pw, salt), w, g in zip(CASES, want, got):
        if w != g:
            failures.append("password %s salt %s: Linux %s, library %s" % (pw.hex(), salt.hex(), w, g))
    seen = set()
    for (pw, _), g in zip(CASES, got[len(CASES):]):
        if not (g.startswith("$2b$10$") and len(g) == 60 and bcrypt.checkpw(pw[:72], g.encode())):
            failures.append("password %s with the library's salt: %s" % (pw.hex(), g))
        seen.add(g[7:29])
    if failures:
        sys.exit("\n".join(failures))
    print("%d fixed-salt texts equal Linux's crypt_rn; %d own-salt texts verify" % (len(CASES), len(CASES)))


if __name__ == "__main__":
    main()
