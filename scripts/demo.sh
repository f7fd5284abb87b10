#!/usr/bin/env bash
# Sets the machine up, builds, and plays a game session against the library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export NORVO_BUILD_DIR="${NORVO_BUILD_DIR:-$root/build/win}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" >/dev/null
bash "$root/scripts/wine_prefix.sh"
export WINEPREFIX="$NORVO_BUILD_DIR/wineprefix" WINEDEBUG=-all
stop_wine() { /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
cd "$NORVO_BUILD_DIR/bin"
/usr/lib/wine/wine64 norvo_demo.exe
