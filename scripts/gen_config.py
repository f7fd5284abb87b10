#!/usr/bin/env python3
"""Turns the build-time configuration into a header of hidden byte blocks.

The library never holds a server address, path or key as a plain string
literal: each value is stored XOR-masked with a per-value keystream and is
rebuilt in memory only when it is needed. The schema fixes which values
exist and their maximum length; a value that is missing, too long, too short
or not of its form stops the build.
"""
import hashlib
import json
import os
import sys


def fail(msg):
    sys.stderr.write("norvo config: %s\n" % msg)
    sys.exit(1)


def keystream(seed, n):
    # xorshift32; must match DecodeConfigBlock in core/config.cpp
    x = seed & 0xFFFFFFFF or 0x9E3779B9
    out = []
    for _ in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out.append(x & 0xFF)
    return out


def main():
    if len(sys.argv) != 4:
        fail("usage: gen_config.py SCHEMA CONFIG OUT_HEADER")
    schema_path, config_path, out_path = sys.argv[1:]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)["values"]
    with open(config_path, encoding="utf-8") as f:
        config = json.load(f)
    errors = []
    for name in config:
        if name != "comment" and name not in schema:
            errors.append("unknown value '%s'" % name)
    names = sorted(schema)
    blocks = []
    for index, name in enumerate(names):
        rule = schema[name]
        if name not in config:
            errors.append("missing value '%s'" % name)
            continue
        value = config[name]
        if not isinstance(value, str):
            errors.append("value '%s' must be a string" % name)
            continue
        data = value.encode("utf-8")
        if len(data) > rule["max"]:
            errors.append("value '%s' is %d bytes, at most %d allowed" % (name, len(data), rule["max"]))
        if b"\0" in data:
            errors.append("value '%s' holds a NUL byte" % name)
        # A secret is a key: an empty one would sign with no key at all.
        shortest = max(rule.get("min", 0), 1 if rule.get("secret") else 0)
        if len(data) < shortest:
            errors.append("value '%s' is %d bytes, at least %d needed" % (name, len(data), shortest))
        if "suffix" in rule and not value.endswith(rule["suffix"]):
            errors.append("value '%s' must end in '%s'" % (name, rule["suffix"]))
        # Derived from the value so that an unchanged configuration gives the same header.
        seed = int.from_bytes(hashlib.sha256((name + "\0" + value).encode("utf-8")).digest()[:4], "little") | 1
        ks = keystream(seed, len(data))
        blocks.append((name, index, seed, bytes(a ^ b for a, b in zip(data, ks)), rule))
    if errors:
        fail("; ".join(errors))

    lines = [
        "// Generated from the build configuration. Do not edit, do not commit.",
        "#pragma once",
        "#include <cstddef>",
        "#include <cstdint>",
        "namespace NorvoConfig {",
        "enum class Id : uint32_t {",
    ]
    for name, index, _, _, _ in blocks:
        lines.append("    %s = %d," % (name, index))
    lines.append("};")
    lines.append("constexpr uint32_t kCount = %d;" % len(blocks))
    for name, _, _, _, rule in blocks:
        lines.append("constexpr size_t kMax_%s = %d;" % (name, rule["max"]))
    lines.append("struct Block { const uint8_t* data; uint32_t size; uint32_t seed; bool secret; };")
    lines.append("#ifdef NORVO_CONFIG_DATA")
    for name, _, _, enc, _ in blocks:
        body = ", ".join("0x%02X" % b for b in enc) or "0"
        lines.append("static const uint8_t kData_%s[] = {%s};" % (name, body))
    lines.append("static const Block kBlocks[] = {")
    for name, _, seed, enc, rule in blocks:
        lines.append("    {kData_%s, %d, 0x%08Xu, %s}," % (name, len(enc), seed, "true" if rule.get("secret") else "false"))
    lines.append("};")
    lines.append("#endif")
    lines.append("}  // namespace NorvoConfig")
    text = "\n".join(lines) + "\n"
    if os.path.exists(out_path):
        with open(out_path, encoding="utf-8") as f:
            if f.read() == text:
                return
    os.makedirs(os.path.dirname(out_path) or ".", exist_ok=True)
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
