#!/usr/bin/env bash
# Installs what the build and the tests need and is missing (Debian 12), then
# obtains the third-party sources. Safe to run again: it only adds what is absent.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

wanted=()
for list in "$root"/scripts/packages.d/*.txt; do
  while read -r pkg _; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    wanted+=("$pkg")
  done <"$list"
done

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO="sudo"
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends --no-upgrade "${missing[@]}" >/dev/null
fi

# Third-party sources (each script is idempotent and works in build/deps).
export NORVO_DEPS_DIR="${NORVO_DEPS_DIR:-$root/build/deps}"
mkdir -p "$NORVO_DEPS_DIR"
for step in "$root"/scripts/deps.d/*.sh; do
  [[ -e "$step" ]] || continue
  bash "$step"
done
