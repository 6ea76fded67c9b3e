#!/usr/bin/env bash
# Installs what is missing, builds the fuzz targets with clang and libFuzzer (Debug at -O1,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a bounded number of
# inputs, from its seeds in tests/fixtures/fuzz/. ZUZA_FUZZ_RUNS sets the number (100000);
# extra arguments go to ctest (-R json runs one target). New inputs stay in build/fuzz/fuzz-corpus.
# --build-only builds every target and runs none: CI's check that the fuzz build compiles
# (clang's warnings differ from GCC's, and warnings are errors).
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=false
if [ "${1:-}" = --build-only ]; then
  build_only=true
  shift
fi

./scripts/deps.sh

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
      -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DZUZA_FUZZ=ON -DZUZA_FUZZ_RUNS="${ZUZA_FUZZ_RUNS:-100000}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzzers
if $build_only; then exit 0; fi
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
