#!/usr/bin/env bash
# Builds the micro-benchmarks in Release mode into build-bench/ and runs them.
# Extra arguments go to the benchmark binary (e.g. --benchmark_filter=CRC).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)" --target vx_bench_transport
exec build-bench/bin/vx_bench_transport "$@"
