#!/usr/bin/env bash
# Makes the build's own Wine prefix (once) and starts its persistent
# wineserver, so that each test executable does not pay Wine's start-up.
#
# The persistent server comes first, before any Wine program of this script:
# the prefix's services (services.exe, explorer.exe, ...) then start under it
# with their output on /dev/null. Were they started later by a test, they
# would inherit that test's output and hold its pipe open long after it ended.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${NORVO_BUILD_DIR:-$root/build/win}"
export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}"
export WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wineserver" ]] || wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
source "$root/scripts/lib/wine_server.sh"

if [[ ! -f "$WINEPREFIX/.norvo-ready" ]]; then
  # Any server of the old prefix goes with it.
  [[ -d "$WINEPREFIX" ]] && "$wineserver" -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
fi
mkdir -p "$WINEPREFIX"

if ! wine_persistent_server_up "$WINEPREFIX"; then
  # A server started on demand (by the build's test discovery, say) may still
  # be on its way out: -p would find it, start nothing, and it would leave.
  timeout 120 "$wineserver" -w </dev/null >/dev/null 2>&1 || true
  "$wineserver" -p </dev/null >/dev/null 2>&1 || true
fi
if ! wine_persistent_server_up "$WINEPREFIX"; then
  echo "wine_prefix.sh: the persistent wineserver for $WINEPREFIX did not start" >&2
  exit 1
fi

if [[ ! -f "$WINEPREFIX/.norvo-ready" ]]; then
  "$wine" wineboot -u </dev/null >/dev/null 2>&1 || true
  # A crash must end the test, not start the debugger.
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f \
    </dev/null >/dev/null 2>&1
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f \
    </dev/null >/dev/null 2>&1
  touch "$WINEPREFIX/.norvo-ready"
fi
# The prefix's services, up before the first test, with no test's output.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
# And its desktop (explorer.exe), held for as long as the server runs. Wine
# starts the desktop for the first program that needs it (COM does), with
# that program's output, and ends it once no program uses it: started by a
# test, it would hold that test's output open. The one Wine started above
# is left to go first; a desktop already held (an earlier run of this
# script on the same server) is kept.
if ! wine_prefix_process_up "$WINEPREFIX" start.exe explorer.exe; then
  for _ in $(seq 100); do
    wine_prefix_process_up "$WINEPREFIX" explorer.exe || break
    sleep 0.1
  done
  # start.exe waits for explorer.exe, and so keeps the desktop in use.
  "$wine" explorer.exe /desktop </dev/null >/dev/null 2>&1 &
  for _ in $(seq 100); do
    wine_prefix_process_up "$WINEPREFIX" explorer.exe && break
    sleep 0.1
  done
  sleep 1  # the window itself, a moment after the process
fi
for step in "$root"/scripts/wine.d/*.sh; do
  [[ -e "$step" ]] || continue
  bash "$step"
done
