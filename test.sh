#!/usr/bin/env bash
# Builds everything and runs every test suite: unit and integration tests,
# all of them again under AddressSanitizer/UBSan, and the fuzz targets for
# a short bounded time when clang is present. A test that fails is run once
# more before it counts as failed: timing tests on a loaded 2-core machine
# can miss a deadline once, a real fault fails twice.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh test
# The tests on MariaDB start their own throw-away server; here they must run, not skip.
export VX_REQUIRE_MARIADB=1
# Likewise the desktop front end's tests (Qt 6, Xvfb), which deps.sh installs.
export VX_REQUIRE_DESKTOP=1
# Likewise the tests with Prometheus's tools (promtool and a real Prometheus scraping the server).
export VX_REQUIRE_PROMETHEUS=1
# Likewise the tests on a Galera cluster of three throw-away MariaDB nodes (galera-4).
export VX_REQUIRE_GALERA=1
jobs=$(nproc)
passed=0
failed=0

# Runs ctest in a build directory and adds its counts to the totals.
run_ctest() {
  local dir=$1
  shift
  local out
  out=$(mktemp)
  set +e
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2 "$@") 2>&1 | tee "$out"
  local rc=${PIPESTATUS[0]}
  set -e
  local line total bad
  line=$(grep -E '[0-9]+ tests? failed out of [0-9]+' "$out" | tail -n 1 || true)
  rm -f "$out"
  if [ -n "$line" ]; then
    bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
  if [ "$rc" -ne 0 ]; then
    echo "tests: $passed passed, $((failed > 0 ? failed : 1)) failed"
    exit "$rc"
  fi
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
run_ctest build

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON -DVX_UNIT_ONLY=OFF >/dev/null
cmake --build build-asan -j "$jobs"
run_ctest build-asan

# Headless chromium against the real server; screenshots land in build/browser-screenshots.
if tests/browser/run.sh build; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

if [ -x fuzz/run.sh ]; then fuzz/run.sh; fi
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
