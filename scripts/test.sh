#!/usr/bin/env bash
# Sets the machine up, builds, and runs every test under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export NORVO_BUILD_DIR="${NORVO_BUILD_DIR:-$root/build/win}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
for step in "$root"/scripts/pretest.d/*.sh; do
  [[ -e "$step" ]] || continue
  bash "$step"
done
bash "$root/scripts/wine_prefix.sh"
export WINEPREFIX="$NORVO_BUILD_DIR/wineprefix"
stop_wine() { /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
cd "$NORVO_BUILD_DIR"
# Under heavy parallel load Wine now and then fails to start a test process
# (it ends at once with no output at all); such a test is run once more. The
# first failure stays in the output.
ctest --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2 "$@"
