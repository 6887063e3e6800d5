#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan, the libraries
# instrumented for coverage, the lock contracts checked) into build-fuzz/, with
# the remaining libraries, and runs each target for a bounded
# time; skips when clang is missing. A crash fails the run and leaves its input
# in build-fuzz/crashes/; the corpora grow in build-fuzz/corpus/<target>,
# starting from the seeds in fuzz/seeds/<target> where there are any.
#
#   FUZZ_SECONDS   time per target (default 30; the web template target runs for a third of it);
#                  FUZZ_SECONDS=600 fuzz/run.sh is the long run
#   FUZZ_TARGETS   which targets (default: "transport web_template session query")
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang not found, skipping the fuzz run"
  exit 0
fi
targets="${FUZZ_TARGETS:-transport web_template session query}"
seconds="${FUZZ_SECONDS:-30}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON -DVX_FUZZ=ON >/dev/null
# Every clang build checks the lock contracts (-Werror=thread-safety): the libraries that no fuzz target
# links (start-up, tools) are compiled here as well, so that a run checks all of them.
# shellcheck disable=SC2046
cmake --build build-fuzz -j "$(nproc)" --target $(printf 'vx_fuzz_%s ' $targets) vx_host vx_tools
mkdir -p build-fuzz/crashes
status=0
for target in $targets; do
  time="$seconds"
  case "$target" in
    transport) options=(-max_len=4096) ;;
    web_template)
      options=(-max_len=8192)
      time=$((seconds / 3 > 0 ? seconds / 3 : 1))
      ;;
    # An execution builds a whole virtual server: the plain scheduler doubles the executions per second,
    # and a faster growing length limit lets a short run reach inputs of several records.
    session) options=(-max_len=4096 -len_control=10 -entropic=0) ;;
    # Each input is a query session over loopback TCP to an in-process server.
    query) options=(-max_len=2048) ;;
    *) options=() ;;
  esac
  corpus="build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  # The committed seeds start a fresh corpus off with inputs that reach every kind of record.
  seeds=()
  if [ -d "fuzz/seeds/$target" ]; then seeds=("fuzz/seeds/$target"); fi
  echo "fuzz: vx_fuzz_$target for ${time}s"
  set +e
  "build-fuzz/bin/vx_fuzz_$target" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/crashes/$target-" "${options[@]}" "$corpus" "${seeds[@]}" 2>&1 |
    grep -vE '^"|recommended dictionary|NEW_FUNC' | tail -n 15
  # The pipe hides the fuzzer's status; a crash counts as a failure.
  rc=${PIPESTATUS[0]}
  set -e
  if [ "$rc" -ne 0 ]; then
    echo "fuzz: vx_fuzz_$target failed (status $rc); reproduce with build-fuzz/bin/vx_fuzz_$target <input>"
    status=$rc
  fi
done
exit "$status"
