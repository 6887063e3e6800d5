#!/usr/bin/env bash
# Installs the Debian packages the build needs (and, with "test", those the
# tests need). Skips apt entirely when everything is present.
set -euo pipefail

build_pkgs=(g++ cmake ninja-build pkg-config libsqlite3-dev libmariadb-dev libasio-dev libcpp-httplib-dev libssl-dev
  libcurl4-openssl-dev libsodium-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev)
# dpkg-dev: cpack -G DEB; logrotate: its -d check; chromium, nodejs: the browser tests; sqlite3: they seed a
# channel tree into the server's database
test_pkgs=(mariadb-server galera-4 rsync clang libclang-rt-14-dev dpkg-dev logrotate chromium nodejs openssl prometheus sqlite3)
bench_pkgs=(sqlite3 mariadb-server)  # bench/relay.sh edits the benchmark server's database; bench/cluster.sh's hosts share one
# voxmere-desktop (built when Qt 6 is found) and, for its tests, Xvfb for the screenshots
desktop_pkgs=(qt6-base-dev xvfb xauth fonts-dejavu-core)

want=("${build_pkgs[@]}")
# The browser tests need npm; a Node.js from elsewhere may bring its own.
[ "${1:-}" = "test" ] && ! command -v npm >/dev/null 2>&1 && test_pkgs+=(npm)
[ "${1:-}" = "test" ] && want+=("${test_pkgs[@]}")
[ "${1:-}" = "bench" ] && want+=("${bench_pkgs[@]}")
[ "${1:-}" = "test" ] && want+=("${desktop_pkgs[@]}")
[ "${1:-}" = "desktop" ] && want+=(qt6-base-dev)

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# No package's service may start on install (prometheus would take port 9090): the tests start their own.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
