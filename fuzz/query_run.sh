#!/usr/bin/env bash
# Builds the query-port fuzz target with clang (libFuzzer, ASan, UBSan) into
# build-fuzz/ and runs it for a bounded time; skips when clang is missing.
# FUZZ_SECONDS overrides the run time (default 30). A crash fails the run and
# leaves its input in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang not found, skipping the query fuzz run"
  exit 0
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_SANITIZE=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target vx_fuzz_query
corpus=build-fuzz/corpus/query
mkdir -p "$corpus" build-fuzz/crashes
# Seeds: a few sessions with commands of every group.
printf '\x02pl\nsi\ncl\ngi\nlc\nhelp sl\nmsg hi\nbanadd 1.2.3.*\nbanlist\ndbuserlist\nlog 3\ndccl\n' >"$corpus/seed-info"
printf '\x02serverset server_name x y\ndbuseradd a b b 1\ndbfp %%\nki 0 15\nmptc 1 1\nsppriv 1 x 1\n' >"$corpus/seed-admin"
printf '\x00sel 1\nlogin a b\nSL\nquit\n' >"$corpus/seed-anon"
seconds="${FUZZ_SECONDS:-30}"
echo "fuzz: vx_fuzz_query for ${seconds}s"
set +e
build-fuzz/bin/vx_fuzz_query -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=2048 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/crashes/query- "$corpus" 2>&1 | tail -n 15
rc=${PIPESTATUS[0]}
set -e
if [ "$rc" -ne 0 ]; then
  echo "fuzz: vx_fuzz_query failed (status $rc); reproduce with build-fuzz/bin/vx_fuzz_query <input>"
fi
exit "$rc"
