#!/usr/bin/env bash
# Makes the build's own Wine prefix (once) and starts a persistent wineserver,
# so that each test executable does not pay Wine's start-up.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${NORVO_BUILD_DIR:-$root/build/win}"
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}"
export WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wineserver" ]] || wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

if [[ ! -f "$WINEPREFIX/.norvo-ready" ]]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot -u </dev/null >/dev/null 2>&1 || true
  # A crash must end the test, not start the debugger.
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f \
    </dev/null >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f \
    </dev/null >/dev/null 2>&1
  touch "$WINEPREFIX/.norvo-ready"
fi
for step in "$root"/scripts/wine.d/*.sh; do
  [[ -e "$step" ]] || continue
  bash "$step"
done
"$wineserver" -p </dev/null >/dev/null 2>&1 || true
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
