#!/usr/bin/env bash
# Installs what is missing, builds the test build (Debug at -O1 with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test. Extra arguments go to ctest.
# ZUZA_TEST_PRESET=tsan builds with ThreadSanitizer instead, in its own folder.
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
      -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DZUZA_BUILD_TESTS=ON "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The parsers' fuzz targets (clang, libFuzzer), each for a bounded number of
# inputs. Skipped with the ThreadSanitizer preset.
if [ "$preset" = asan ]; then
  fuzz=build/fuzz
  CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
        -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DZUZA_FUZZ=ON >/dev/null
  cmake --build "$fuzz" -j "$jobs" --target fuzzers
  if [ -n "$(ls "$fuzz"/tests/fuzz_* 2>/dev/null)" ]; then
    (cd "$fuzz" && ctest --output-on-failure -j "$jobs" -R '^fuzz_')
  fi
fi

# The unit tests last, so their summary closes the output.
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
