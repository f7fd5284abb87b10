#!/usr/bin/env bash
# Makes the mock servers' certificates (once) and makes the Wine prefix trust
# their test CA. Certificate checks stay on everywhere; the tests pass because
# the CA is trusted, not because anything is skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
: "${WINEPREFIX:?}"
build="${NORVO_BUILD_DIR:-$(dirname "$WINEPREFIX")}"
tls="$build/tls"
bash "$root/tests/mock/make_certs.sh" "$tls"
tool="$build/bin/norvo_trust_ca.exe"
if [[ ! -f "$tool" ]]; then
  echo "tls.sh: $tool is not built yet; build first, then run scripts/wine_prefix.sh again" >&2
  exit 0
fi
stamp="$WINEPREFIX/.norvo-ca-$(sha256sum "$tls/ca.der" | cut -c1-16)"
[[ -f "$stamp" ]] && exit 0
WINEDEBUG=-all /usr/lib/wine/wine64 "$tool" "Z:${tls//\//\\}\\ca.der" </dev/null
rm -f "$WINEPREFIX"/.norvo-ca-*
touch "$stamp"
