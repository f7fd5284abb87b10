#!/usr/bin/env bash
# Obtains libxcrypt's source (Debian source package libxcrypt) and generates
# the headers that its bcrypt method needs, for the Windows build. Debian ships
# libxcrypt only for Linux; the DLL compiles crypt.c, crypt-bcrypt.c and the
# util-*.c helpers itself (cmake/deps/xcrypt.cmake) with the project's own
# config.h (third_party/xcrypt). The package libxcrypt-source lacks
# build-aux/scripts, which generate the headers, so the orig tarball is used:
# fetched into a private apt state under $NORVO_DEPS_DIR (the machine's own
# binary entries turned into deb-src entries; its apt configuration is left
# as it is) and checked against its .dsc.
# Result: $NORVO_DEPS_DIR/xcrypt/src (the tree) and $NORVO_DEPS_DIR/xcrypt/gen
# (crypt.h, crypt-hashes.h, crypt-symbol-vers.h).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
deps="${NORVO_DEPS_DIR:?NORVO_DEPS_DIR is not set}"
dest="$deps/xcrypt"
config_h="$root/third_party/xcrypt/config.h"
stamp="$dest/.stamp"
# The generated headers depend on the project's config.h as well.
want_stamp="$(sha256sum "$config_h" | cut -d' ' -f1)"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want_stamp"* && -f "$dest/gen/crypt.h" \
      && -f "$dest/src/lib/crypt-bcrypt.c" ]]; then
  exit 0
fi

source "$(dirname "$0")/../lib/debian_source.sh"

if [[ ! -f "$dest/src/lib/crypt-bcrypt.c" || ! -f "$dest/src/build-aux/scripts/gen-crypt-h" ]]; then
  work="$deps/xcrypt-fetch"
  orig=$(fetch_debian_orig libxcrypt "$work")
  name=$(basename "$orig")
  have=$(sha256sum "$orig" | cut -d' ' -f1)
  rm -rf "$dest"
  mkdir -p "$dest/src"
  tar -xf "$orig" -C "$dest/src" --strip-components=1
  echo "$have  $name" >"$dest/.orig-sha256"
  rm -rf "$work"
  echo "deps: libxcrypt from $name (sha256 verified)"
fi

src="$dest/src"
scripts="$src/build-aux/scripts"
gen="$dest/gen"
rm -rf "$gen"
mkdir -p "$gen"
# Only the bcrypt family ("$2b$" and its older prefixes) is enabled; no
# symbol versions (a PE DLL has none) and none of the obsolete interfaces.
LC_ALL=C perl "$scripts/gen-crypt-hashes-h" "$src/lib/hashes.conf" bcrypt >"$gen/crypt-hashes.h"
LC_ALL=C perl "$scripts/gen-crypt-symbol-vers-h" no SYMVER_MIN=XCRYPT_2.0 SYMVER_FLOOR=XCRYPT_2.0 \
  COMPAT_ABI=no "$src/lib/libcrypt.map.in" >"$gen/crypt-symbol-vers.h"
LC_ALL=C perl "$scripts/gen-crypt-h" "$src/lib/crypt.h.in" "$config_h" "$src/lib/hashes.conf" bcrypt \
  >"$gen/crypt.h"
echo "$want_stamp" >"$stamp"
echo "deps: libxcrypt headers generated in $gen"
