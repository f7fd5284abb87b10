#!/usr/bin/env bash
# Obtains the source of qrcodegen (Debian source package qr-code-generator):
# Debian ships only a Linux library of it, so the DLL compiles the C++ edition
# itself. The source index is fetched into a private apt state under
# $NORVO_DEPS_DIR, built from the machine's own binary entries turned into
# deb-src entries, so the machine's apt configuration is left as it is.
# Result: $NORVO_DEPS_DIR/qrcodegen/cpp/qrcodegen.{hpp,cpp} from the orig tarball.
set -euo pipefail

deps="${NORVO_DEPS_DIR:?NORVO_DEPS_DIR is not set}"
# The machine's apt configuration, read only (a seam for trying other layouts).
etc="${NORVO_APT_ETC:-/etc/apt}"
dest="$deps/qrcodegen"
stamp="$dest/.orig-sha256"
if [[ -f "$stamp" && -f "$dest/cpp/qrcodegen.cpp" && -f "$dest/cpp/qrcodegen.hpp" ]]; then
  exit 0
fi

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"

work="$deps/qrcodegen-src"
apt_dir="$work/apt"
rm -rf "$work"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$work/download"

shopt -s nullglob
# deb822 files: each stanza's Types become deb-src (a stanza's other fields,
# Signed-By included, stay as the machine has them).
for f in "$etc"/sources.list.d/*.sources; do
  sed 's/^[Tt]ypes:.*$/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
# One-line files: "deb [options] uri suite components" -> "deb-src ...".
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
echo "deps: fetching the source index for qr-code-generator"
$SUDO apt-get "${apt_opts[@]}" update -qq

# The download may exit 100 when a Debian patch tarball is missing on the
# mirror; what counts is the orig tarball, checked against the .dsc below.
rc=0
(cd "$work/download" && $SUDO apt-get "${apt_opts[@]}" source --download-only -qq qr-code-generator) \
  >"$work/apt-source.log" 2>&1 || rc=$?
$SUDO chown -R "$(id -u):$(id -g)" "$work"

dsc=$(ls "$work"/download/qr-code-generator_*.dsc 2>/dev/null | head -n 1 || true)
orig=$(ls "$work"/download/qr-code-generator_*.orig.tar.* 2>/dev/null | head -n 1 || true)
if [[ -z "$dsc" || -z "$orig" ]]; then
  cat "$work/apt-source.log" >&2
  echo "deps: qr-code-generator source did not arrive (apt-get exit $rc)" >&2
  exit 1
fi

# The Checksums-Sha256 field of the .dsc names the orig tarball's digest.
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
mkdir -p "$dest"
tar -xf "$orig" -C "$dest" --strip-components=1
[[ -f "$dest/cpp/qrcodegen.cpp" && -f "$dest/cpp/qrcodegen.hpp" ]] || {
  echo "deps: $name has no cpp/qrcodegen.{hpp,cpp}" >&2
  exit 1
}
echo "$have  $name" >"$stamp"
rm -rf "$work"
echo "deps: qrcodegen from $name (sha256 verified)"
