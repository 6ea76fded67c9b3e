#!/usr/bin/env bash
# Installs what is missing, makes the Release build and runs zuza in the foreground
# (--nodaemon), with its storage folder ./.vavo of the working directory.
# Extra arguments are passed to zuza.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUZA_BUILD_TESTS=OFF -DZUZA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
exec "$build/src/zuza" --nodaemon "$@"
