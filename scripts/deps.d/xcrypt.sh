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
etc="${NORVO_APT_ETC:-/etc/apt}"
dest="$deps/xcrypt"
config_h="$root/third_party/xcrypt/config.h"
stamp="$dest/.stamp"
# The generated headers depend on the project's config.h as well.
want_stamp="$(sha256sum "$config_h" | cut -d' ' -f1)"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want_stamp"* && -f "$dest/gen/crypt.h" \
      && -f "$dest/src/lib/crypt-bcrypt.c" ]]; then
  exit 0
fi

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"

if [[ ! -f "$dest/src/lib/crypt-bcrypt.c" || ! -f "$dest/src/build-aux/scripts/gen-crypt-h" ]]; then
  work="$deps/xcrypt-fetch"
  apt_dir="$work/apt"
  rm -rf "$work"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$work/download"
  shopt -s nullglob
  for f in "$etc"/sources.list.d/*.sources; do
    sed 's/^[Tt]ypes:.*$/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  for f in "$etc"/sources.list "$etc"/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_dir/sources.list"
  done
  shopt -u nullglob
  touch "$apt_dir/sources.list"
  apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache::Archives=$apt_dir/archives"
    -o "Dir::Cache::pkgcache="
    -o "Dir::Cache::srcpkgcache="
    -o "APT::Sandbox::User=root"
  )
  echo "deps: fetching the source of libxcrypt"
  $SUDO apt-get "${apt_opts[@]}" update -qq
  rc=0
  (cd "$work/download" && $SUDO apt-get "${apt_opts[@]}" source --download-only -qq libxcrypt) \
    >"$work/apt-source.log" 2>&1 || rc=$?
  $SUDO chown -R "$(id -u):$(id -g)" "$work"
  dsc=$(ls "$work"/download/libxcrypt_*.dsc 2>/dev/null | head -n 1 || true)
  orig=$(ls "$work"/download/libxcrypt_*.orig.tar.* 2>/dev/null | head -n 1 || true)
  if [[ -z "$dsc" || -z "$orig" ]]; then
    cat "$work/apt-source.log" >&2
    echo "deps: libxcrypt source did not arrive (apt-get exit $rc)" >&2
    exit 1
  fi
  name=$(basename "$orig")
  want=$(awk -v n="$name" '
    /^Checksums-Sha256:/ { on = 1; next }
    /^[^ ]/ { on = 0 }
    on && $3 == n { print $1 }
  ' "$dsc")
  have=$(sha256sum "$orig" | cut -d' ' -f1)
  if [[ -z "$want" || "$want" != "$have" ]]; then
    echo "deps: $name does not match its .dsc (want '${want}', have '${have}')" >&2
    exit 1
  fi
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
