#!/usr/bin/env bash
# Builds everything and runs every test suite: unit and integration tests,
# the unit tests again under AddressSanitizer/UBSan, and the fuzz targets for
# a short bounded time when clang is present.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh test
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON -DVX_UNIT_ONLY=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ctest --output-on-failure -j "$jobs" -L unit --timeout 300)

if [ -x fuzz/run.sh ]; then fuzz/run.sh; fi
