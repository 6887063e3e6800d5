#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) into build-fuzz/
# and runs each for a bounded time. Skips when clang is missing.
# FUZZ_SECONDS overrides the transport target's run time (default 50); the
# web template target runs for a third of it.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang not found, skipping the fuzz run"
  exit 0
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target vx_fuzz_transport vx_fuzz_web_template
seconds="${FUZZ_SECONDS:-50}"
# run <target> <seconds> <max_len>
run() {
  local corpus=build-fuzz/corpus/${1#vx_fuzz_}
  mkdir -p "$corpus"
  echo "fuzz: $1 for ${2}s"
  build-fuzz/bin/"$1" -max_total_time="$2" -runs=20000000 -max_len="$3" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 "$corpus" 2>&1 | tail -n 15
  # The pipe hides the fuzzer's status; report a crash as a failure.
  return "${PIPESTATUS[0]}"
}
run vx_fuzz_transport "$seconds" 4096
run vx_fuzz_web_template "$((seconds / 3 > 0 ? seconds / 3 : 1))" 8192
