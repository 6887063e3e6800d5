#!/usr/bin/env bash
# Runs the browser tests against the built server: installs playwright-core
# from the package-lock (never a browser: the tests use Debian's chromium),
# then runs every test file. $1 (or VX_BUILD_DIR) names the build directory.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export VX_BUILD_DIR="$(realpath "${1:-${VX_BUILD_DIR:-$here/../../build}}")"
cd "$here"
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if [ ! -d node_modules/playwright-core ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
rm -rf "$VX_BUILD_DIR/browser-screenshots"
node --test --test-concurrency=1 web_admin.test.mjs
echo "browser screenshots: $VX_BUILD_DIR/browser-screenshots"
