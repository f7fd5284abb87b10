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
export WINEPREFIX="$NORVO_BUILD_DIR/wineprefix"
stop_wine() { /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
bash "$root/scripts/wine_prefix.sh"
# Without the persistent server the first tests would start one, and the
# prefix's services would hold their output open: tests that ended would
# time out and pass only when run again.
source "$root/scripts/lib/wine_server.sh"
if ! wine_persistent_server_up "$WINEPREFIX"; then
  echo "test.sh: no persistent wineserver serves $WINEPREFIX (scripts/wine_prefix.sh could not start it); no test was run" >&2
  exit 1
fi
cd "$NORVO_BUILD_DIR"
# Under heavy parallel load Wine now and then fails to start a test process
# (it ends at once with no output at all); such a test is run once more. The
# first failure stays in the output.
# At the end every test that passed only on its second run is listed, so that
# a race shows instead of hiding behind the rerun.
log="$NORVO_BUILD_DIR/ctest_output.log"
set +e
ctest --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2 "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
second=$(grep -E 'Test +#[0-9]+: ' "$log" |
  sed -E 's/^.*Test +#[0-9]+: ([^ ]+) .*(Passed|\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception).*/\2 \1/' |
  awk '$1 != "Passed" { failed[$2] = 1 } $1 == "Passed" && failed[$2] { print $2 }' | sort -u)
if [[ -n "$second" ]]; then
  echo "Passed only on the second run:"
  printf '  %s\n' $second
else
  echo "No test needed a second run."
fi
exit "$status"
