#!/usr/bin/env bash
# Configures and builds the DLL, the tests and the demo (mingw-w64 cross build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${NORVO_BUILD_DIR:-$root/build/win}"
config="${NORVO_CONFIG:-$root/config/test.json}"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DNORVO_CONFIG="$config" -DNORVO_DEPS_DIR="${NORVO_DEPS_DIR:-$root/build/deps}" >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
