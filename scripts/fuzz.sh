#!/usr/bin/env bash
# Installs what is missing, builds the parsers' fuzz targets with clang and libFuzzer (Debug at
# -O1, AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a bounded number of
# inputs, from its seeds in tests/fixtures/fuzz/. ZUZA_FUZZ_RUNS sets the number (100000);
# extra arguments go to ctest (-R json runs one target). New inputs stay in build/fuzz/fuzz-corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
      -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DZUZA_FUZZ=ON -DZUZA_FUZZ_RUNS="${ZUZA_FUZZ_RUNS:-100000}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzzers
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
