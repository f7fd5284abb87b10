# Sourced by scripts/deps.d/*.sh. Fetches the orig tarball of a Debian source
# package into a private apt state under a work folder: the machine's own
# binary entries (deb822 *.sources or one-line *.list) become deb-src entries,
# so the machine's apt configuration is left as it is and no host name is
# written into the project. The tarball is checked against its .dsc.
#
#   fetch_debian_orig PACKAGE WORKDIR   -> prints the verified tarball's path
#
# NORVO_APT_ETC (default /etc/apt) is the apt configuration that is read.

fetch_debian_orig() {
  local pkg="$1" work="$2"
  local etc="${NORVO_APT_ETC:-/etc/apt}"
  local apt_dir="$work/apt" sudo="" f
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  rm -rf "$work"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$work/download"

  shopt -s nullglob
  # deb822 stanzas keep every field (Signed-By included); only Types changes.
  for f in "$etc"/sources.list.d/*.sources; do
    sed 's/^[Tt]ypes:.*$/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  for f in "$etc"/sources.list "$etc"/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_dir/sources.list"
  done
  shopt -u nullglob
  touch "$apt_dir/sources.list"

  local apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache::Archives=$apt_dir/archives"
    -o "Dir::Cache::pkgcache="
    -o "Dir::Cache::srcpkgcache="
    -o "APT::Sandbox::User=root"
  )
  echo "deps: fetching the source of $pkg" >&2
  $sudo apt-get "${apt_opts[@]}" update -qq >&2

  # The download may exit 100 when a Debian patch tarball is missing on the
  # mirror; what counts is the orig tarball, checked against the .dsc below.
  local rc=0
  (cd "$work/download" && $sudo apt-get "${apt_opts[@]}" source --download-only -qq "$pkg") \
    >"$work/apt-source.log" 2>&1 || rc=$?
  $sudo chown -R "$(id -u):$(id -g)" "$work"

  local dsc orig
  dsc=$(ls "$work"/download/"$pkg"_*.dsc 2>/dev/null | head -n 1 || true)
  orig=$(ls "$work"/download/"$pkg"_*.orig.tar.* 2>/dev/null | head -n 1 || true)
  if [[ -z "$dsc" || -z "$orig" ]]; then
    cat "$work/apt-source.log" >&2
    echo "deps: $pkg source did not arrive (apt-get exit $rc)" >&2
    return 1
  fi

  # The Checksums-Sha256 field of the .dsc names the orig tarball's digest.
  local name want have
  name=$(basename "$orig")
  want=$(awk -v n="$name" '
    /^Checksums-Sha256:/ { on = 1; next }
    /^[^ ]/ { on = 0 }
    on && $3 == n { print $1 }
  ' "$dsc")
  have=$(sha256sum "$orig" | cut -d' ' -f1)
  if [[ -z "$want" || "$want" != "$have" ]]; then
    echo "deps: $name does not match its .dsc (want '${want}', have '${have}')" >&2
    return 1
  fi
  echo "$orig"
}
