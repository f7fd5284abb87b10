#!/usr/bin/env python3
"""Each public header compiles alone, as C11 and as C++17, with warnings as
errors: a C host or a binding generator takes them one at a time."""
import glob
import os
import subprocess
import sys
import tempfile


def main():
    c_compiler, cxx_compiler, include_dir = sys.argv[1:]
    headers = sorted(glob.glob(os.path.join(include_dir, "*.h")))
    if not headers:
        print("no headers in %s" % include_dir)
        return 1
    flags = ["-Wall", "-Wextra", "-Wpedantic", "-Werror", "-fsyntax-only", "-I", include_dir]
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        for header in headers:
            name = os.path.basename(header)
            for compiler, std, suffix in ((c_compiler, "-std=c11", ".c"), (cxx_compiler, "-std=c++17", ".cpp")):
                unit = os.path.join(work, name + suffix)
                with open(unit, "w", encoding="utf-8") as f:
                    f.write('#include "%s"\n' % name)
                run = subprocess.run([compiler, std] + flags + [unit], capture_output=True, text=True)
                verdict = "ok" if run.returncode == 0 else "FAILED"
                print("%s %s: %s" % (name, std, verdict))
                if run.returncode != 0:
                    failures += 1
                    print(run.stdout + run.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
