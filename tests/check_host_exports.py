#!/usr/bin/env python3
"""Every Norvo_* function that the public headers declare is resolved from
the real DLL and called by at least one test through the test host: a test
source that includes test_host.h and calls it as NV(Norvo_X)(...),
HOST(Norvo_X)(...), through Fn<...>("Norvo_X"), or from a table of
{"Norvo_X", ...} rows that the test resolves and calls. The demo does not count."""
import glob
import os
import re
import sys


def main():
    include_dir, tests_dir = sys.argv[1:]
    declared = set()
    for header in glob.glob(os.path.join(include_dir, "*.h")):
        with open(header, encoding="utf-8") as f:
            declared |= set(re.findall(r"NORVO_API[^;(]*?\b(Norvo_\w+)\s*\(", f.read(), re.S))
    called = set()
    for path in glob.glob(os.path.join(tests_dir, "**", "*.cpp"), recursive=True):
        if os.path.basename(path) == "demo.cpp":
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if '#include "tests/host/test_host.h"' not in text and '#include "test_host.h"' not in text:
            continue
        called |= set(re.findall(r"\b(?:NV|HOST)\((Norvo_\w+)\)\s*\(", text))
        called |= set(re.findall(r"Fn<[^>]*>\(\s*\"(Norvo_\w+)\"\s*\)", text))
        # Tables of exports that a test resolves by name and calls in a loop.
        called |= set(re.findall(r"\{\s*\"(Norvo_\w+)\"\s*,", text))
    missing = sorted(declared - called)
    for name in missing:
        print("never called through the test host: %s" % name)
    if not declared:
        print("no declarations found in %s" % include_dir)
        return 1
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
