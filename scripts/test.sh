#!/usr/bin/env bash
# Installs what is missing, builds the test build (Debug at -O1 with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test: each test binary whole and shuffled, the
# parsers' fuzz seeds replayed, the include check. Extra arguments go to ctest.
# ZUZA_TEST_PRESET=tsan builds with ThreadSanitizer instead, in its own folder.
# scripts/fuzz.sh runs the real fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh

preset=${ZUZA_TEST_PRESET:-asan}
case "$preset" in
  asan) flags=(-DZUZA_SANITIZE=ON) ;;
  tsan) flags=(-DZUZA_TSAN=ON) ;;
  *) echo "unknown ZUZA_TEST_PRESET '$preset' (asan or tsan)" >&2; exit 2 ;;
esac

build=build/test-$preset
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
      -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DZUZA_BUILD_TESTS=ON -DZUZA_UNITY_TESTS=ON "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
