#!/usr/bin/env bash
# Builds the platform-free code natively (host g++) with AddressSanitizer and
# UndefinedBehaviorSanitizer for the native ctest tests, then runs the encoder
# benchmark, which reports but never fails. --build-only skips the benchmark.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="${NORVO_BUILD_DIR:-$root/build/win}/native"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root/tests/native" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_COMPILER=g++ >/dev/null
fi
cmake --build "$build" -j "$(nproc)" >/dev/null
[[ "${1:-}" == "--build-only" ]] && exit 0
echo "native: encoder benchmark"
"$build/native_bench" || echo "native: the benchmark reported a problem (see above)"
