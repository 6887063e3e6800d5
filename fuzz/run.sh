#!/usr/bin/env bash
# Builds the transport fuzz target with clang (libFuzzer, ASan, UBSan) into
# build-fuzz/ and runs it for a bounded time. Skips when clang is missing.
# FUZZ_SECONDS overrides the run time (default 50).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang not found, skipping the fuzz run"
  exit 0
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target vx_fuzz_transport
corpus=build-fuzz/corpus/transport
mkdir -p "$corpus"
seconds="${FUZZ_SECONDS:-50}"
echo "fuzz: vx_fuzz_transport for ${seconds}s"
build-fuzz/bin/vx_fuzz_transport -max_total_time="$seconds" -runs=20000000 -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$corpus" 2>&1 | tail -n 15
# The pipe hides the fuzzer's status; report a crash as a failure.
exit "${PIPESTATUS[0]}"
