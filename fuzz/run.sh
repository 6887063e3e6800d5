#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan, the libraries
# instrumented for coverage, the lock contracts checked) into build-fuzz/, with
# the remaining libraries, and runs each target for a bounded
# time; skips when clang is missing. A crash or an oracle failure (a line
# "==ORACLE== <target>: ...") fails the run and leaves its input in
# build-fuzz/crashes/; the corpora grow in build-fuzz/corpus/<target>,
# starting from the seeds in fuzz/seeds/<target> where there are any.
# The run ends with one line per target: inputs run, inputs/s, coverage,
# corpus size, and the outcome.
#
#   FUZZ_SECONDS   time per target (default 20; the web template target runs for a third of it);
#                  FUZZ_SECONDS=3600 fuzz/run.sh is the long run
#   FUZZ_TARGETS   which targets (default: all of them)
#   FUZZ_JOBS      fuzzer processes per target, sharing its corpus (default: 2, or 1 on a one-core machine);
#                  the summary adds their inputs and rates up
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang not found, skipping the fuzz run"
  exit 0
fi
targets="${FUZZ_TARGETS:-transport web_template session query web ini parsers}"
seconds="${FUZZ_SECONDS:-20}"
jobs="${FUZZ_JOBS:-$(($(nproc) > 1 ? 2 : 1))}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON -DVX_FUZZ=ON >/dev/null
# Every clang build checks the lock contracts (-Werror=thread-safety): the libraries that no fuzz target
# links (start-up, tools) are compiled here as well, so that a run checks all of them.
# shellcheck disable=SC2046
cmake --build build-fuzz -j "$(nproc)" --target $(printf 'vx_fuzz_%s ' $targets) vx_host vx_tools
mkdir -p build-fuzz/crashes build-fuzz/logs
# The targets that keep a world between inputs free a great deal of memory per input: a smaller quarantine
# and shorter allocation stacks keep ASan's share of an execution down (reports still name the lines).
# Memory comes back from the quarantine cold: with 4 MB (an input's frees several times over, so a use
# after free within an input is still caught) a session input runs about a tenth faster than with 32.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=4:malloc_context_size=8}"
status=0
summary=()
for target in $targets; do
  time="$seconds"
  case "$target" in
    transport) options=(-max_len=4096) ;;
    web_template)
      options=(-max_len=8192)
      time=$((seconds / 3 > 0 ? seconds / 3 : 1))
      ;;
    # A longer input is a longer session: the plain scheduler and a faster growing length limit let a short
    # run reach inputs of several records. These two keep one world, whose caches the leak check would
    # take for leaks (and it runs every new input twice).
    session) options=(-max_len=4096 -len_control=10 -entropic=0 -detect_leaks=0) ;;
    query) options=(-max_len=2048 -entropic=0 -detect_leaks=0) ;;
    ini) options=(-max_len=2048) ;;
    parsers) options=(-max_len=2048) ;;
    web) options=(-max_len=2048 -detect_leaks=0) ;;
    *) options=() ;;
  esac
  corpus="build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  # The committed seeds start a fresh corpus off with inputs that reach every kind of record.
  seeds=()
  if [ -d "fuzz/seeds/$target" ]; then seeds=("fuzz/seeds/$target"); fi
  echo "fuzz: vx_fuzz_$target for ${time}s, $jobs process(es)"
  # Each process keeps a world of its own and picks up what the others add to the corpus (libFuzzer
  # reloads it every second).
  pids=()
  for ((job = 0; job < jobs; job++)); do
    log="build-fuzz/logs/$target.$job.log"
    "build-fuzz/bin/vx_fuzz_$target" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/crashes/$target-" "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1 &
    pids+=($!)
  done
  rc=0
  failed_log=""
  for ((job = 0; job < jobs; job++)); do
    set +e
    wait "${pids[$job]}"
    job_rc=$?
    set -e
    if [ "$job_rc" -ne 0 ] && [ "$rc" -eq 0 ]; then
      rc=$job_rc
      failed_log="build-fuzz/logs/$target.$job.log"
    fi
  done
  log="${failed_log:-build-fuzz/logs/$target.0.log}"
  grep -avE '^"|recommended dictionary|NEW_FUNC|^#[0-9]+\s+(NEW|REDUCE|pulse)' "$log" | tail -n 12
  runs=0
  rate=0
  cov=0
  corp="?"
  for ((job = 0; job < jobs; job++)); do
    job_log="build-fuzz/logs/$target.$job.log"
    job_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$job_log" | tail -n 1)
    job_rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$job_log" | tail -n 1)
    job_last=$(grep -aE '^#[0-9]+' "$job_log" | tail -n 1)
    job_cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$job_last")
    runs=$((runs + ${job_runs:-0}))
    rate=$((rate + ${job_rate:-0}))
    if [ "${job_cov:-0}" -gt "$cov" ]; then
      cov=$job_cov
      corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9A-Za-z]*\).*/\1/p' <<<"$job_last")
    fi
  done
  if [ "$rc" -eq 0 ]; then
    outcome="no failures"
  elif grep -aq '^==ORACLE==' "$log"; then
    outcome="ORACLE FAILURE: $(grep -a '^==ORACLE==' "$log" | head -n 1 | cut -c1-160)"
  else
    outcome="CRASH (status $rc)"
  fi
  summary+=("$(printf 'fuzz summary: %-12s inputs %-10s inputs/s %-6s coverage %-6s corpus %-12s %s' \
    "$target" "$runs" "$rate" "$cov" "$corp" "$outcome")")
  if [ "$rc" -ne 0 ]; then
    echo "fuzz: vx_fuzz_$target failed (status $rc); reproduce with build-fuzz/bin/vx_fuzz_$target <input>" \
      "from build-fuzz/crashes/; the whole output is in $log"
    status=$rc
  fi
done
printf '%s\n' "${summary[@]}"
exit "$status"
