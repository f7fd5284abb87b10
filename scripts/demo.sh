#!/usr/bin/env bash
# Sets the machine up, builds, starts the mock token and log servers, and
# plays a game session against the library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export NORVO_BUILD_DIR="${NORVO_BUILD_DIR:-$root/build/win}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" >/dev/null
bash "$root/scripts/wine_prefix.sh"
export WINEPREFIX="$NORVO_BUILD_DIR/wineprefix" WINEDEBUG=-all

# The mock servers, started and stopped by their own script, on the port the
# build's configuration names (the state file is where the demo finds them).
mock="$root/tests/mock/mock_server.py"
state="$NORVO_BUILD_DIR/mock/state.json"
port=$(sed -n 's/^NORVO_MOCK_PORT:[A-Z]*=//p' "$NORVO_BUILD_DIR/CMakeCache.txt")
mkdir -p "$NORVO_BUILD_DIR/mock"
stop_all() {
  /usr/bin/python3 "$mock" stop --state "$state" >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
}
trap stop_all EXIT
/usr/bin/python3 "$mock" start --state "$state" --tls-dir "$NORVO_BUILD_DIR/tls" \
  --log "$NORVO_BUILD_DIR/mock/demo-mock.log" ${port:+--listen=configured=$port}
cd "$NORVO_BUILD_DIR/bin"
/usr/lib/wine/wine64 norvo_demo.exe
