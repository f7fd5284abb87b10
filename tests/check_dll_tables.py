#!/usr/bin/env python3
"""The DLL imports only Windows system DLLs and exports exactly the Norvo_*
functions that the public headers declare, undecorated. It is shipped
stripped: no DWARF in it, a debug link to the file beside it that holds it."""
import glob
import os
import re
import subprocess
import sys

# DLLs that every Windows installation has. No compiler runtime may appear.
SYSTEM_DLLS = {
    "kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "bcrypt.dll", "winhttp.dll",
    "crypt32.dll", "ole32.dll", "oleaut32.dll", "ntdll.dll", "shell32.dll", "ws2_32.dll",
    "dxgi.dll", "rpcrt4.dll", "secur32.dll", "iphlpapi.dll", "powrprof.dll", "api-ms-win-core-synch-l1-2-0.dll",
}


def main():
    objdump, dll, include_dir = sys.argv[1:]
    out = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    imports = {m.lower() for m in re.findall(r"DLL Name: (\S+)", out)}
    exports = set()
    in_exports = False
    for line in out.splitlines():
        if line.startswith("[Ordinal/Name Pointer] Table"):
            in_exports = True
            continue
        if in_exports:
            m = re.match(r"\s+\[\s*\d+\]\s+(\S+)", line)
            if m:
                exports.add(m.group(1))
            elif line.strip() == "":
                in_exports = False
    declared = set()
    for header in glob.glob(os.path.join(include_dir, "*.h")):
        with open(header, encoding="utf-8") as f:
            declared |= set(re.findall(r"NORVO_API[^;(]*?\b(Norvo_\w+)\s*\(", f.read(), re.S))
    failures = []
    sections = set(re.findall(r"^\s*\d+\s+(\.\S+)", subprocess.run(
        [objdump, "-h", dll], check=True, capture_output=True, text=True).stdout, re.M))
    if any(name.startswith(".debug") for name in sections):
        failures.append("not stripped: %s" % ", ".join(sorted(n for n in sections if n.startswith(".debug"))))
    if ".gnu_debuglink" not in sections:
        failures.append("no .gnu_debuglink section")
    debug_file = dll + ".debug"
    if not os.path.isfile(debug_file):
        failures.append("no debug file %s" % debug_file)
    else:
        kept = subprocess.run([objdump, "-h", debug_file], check=True, capture_output=True, text=True).stdout
        if ".debug_info" not in kept:
            failures.append("%s holds no .debug_info" % debug_file)
    bad_imports = sorted(i for i in imports if i not in SYSTEM_DLLS)
    if bad_imports:
        failures.append("imports non-system DLLs: %s" % ", ".join(bad_imports))
    if exports != declared:
        failures.append("exports differ from the headers: missing %s, extra %s"
                        % (sorted(declared - exports), sorted(exports - declared)))
    if not declared:
        failures.append("no exports declared in %s" % include_dir)
    print("imports: %s" % ", ".join(sorted(imports)))
    print("exports: %d" % len(exports))
    print("size: %d bytes" % os.path.getsize(dll))
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
