#!/usr/bin/env bash
# Builds the server in Release and runs it in the foreground; its files
# (server.ini, server.dbs, server.log, ...) live beside the binary in build/bin.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target voxmere-server voxmere-client voxmere-load
exec ./build/bin/voxmere-server "$@"
