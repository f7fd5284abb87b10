#!/usr/bin/env bash
# Obtains the source of qrcodegen (Debian source package qr-code-generator):
# Debian ships only a Linux library of it, so the DLL compiles the C++ edition
# itself. The source index is fetched into a private apt state under
# $NORVO_DEPS_DIR, built from the machine's own binary entries turned into
# deb-src entries, so the machine's apt configuration is left as it is.
# Result: $NORVO_DEPS_DIR/qrcodegen/cpp/qrcodegen.{hpp,cpp} from the orig tarball.
set -euo pipefail

deps="${NORVO_DEPS_DIR:?NORVO_DEPS_DIR is not set}"
dest="$deps/qrcodegen"
stamp="$dest/.orig-sha256"
if [[ -f "$stamp" && -f "$dest/cpp/qrcodegen.cpp" && -f "$dest/cpp/qrcodegen.hpp" ]]; then
  exit 0
fi

source "$(dirname "$0")/../lib/debian_source.sh"
work="$deps/qrcodegen-src"
orig=$(fetch_debian_orig qr-code-generator "$work")
name=$(basename "$orig")
have=$(sha256sum "$orig" | cut -d' ' -f1)

rm -rf "$dest"
mkdir -p "$dest"
tar -xf "$orig" -C "$dest" --strip-components=1
[[ -f "$dest/cpp/qrcodegen.cpp" && -f "$dest/cpp/qrcodegen.hpp" ]] || {
  echo "deps: $name has no cpp/qrcodegen.{hpp,cpp}" >&2
  exit 1
}
echo "$have  $name" >"$stamp"
rm -rf "$work"
echo "deps: qrcodegen from $name (sha256 verified)"
