#!/usr/bin/env bash
# Relay benchmark: how fast voxmere-server relays voice compared with the best
# this machine allows. Builds what it needs (Release, build-relay/), then in
# one run loads (a) voxmere-server, started here in a temporary directory on
# loopback only, and (b) the reference relay (bench/reference_relay.cpp: the
# bare fan-out) with voxmere-load, raising the talker count until delivery
# drops below 99.9 %, then one overload step with 1.5 times the talkers of
# the step that ended the sweep. The server is also loaded with 1,000 players
# (20 channels, at the talker count of its best 200-player step) for logins
# per second, memory per player, CPU per datagram and whether every
# departure is confirmed when all quit at once. Prints a table of every
# step (with voxmere-load's own CPU share, so a reader can tell when the load
# tool was the limit), the highest sustained output rate of each with its CPU
# time per datagram and p99 latency, the overload and 1,000-player figures,
# and last the line relay_ratio=<server rate / reference rate>.
#
# Knobs (environment): VX_RELAY_PLAYERS (200), VX_RELAY_CHANNELS (4),
# VX_RELAY_SECONDS per step (4), VX_RELAY_PAYLOAD bytes (60),
# VX_RELAY_TALKERS (a comma list; default rises from 1 to the player count),
# VX_RELAY_BIG_PLAYERS (1000; 0 skips that step), VX_RELAY_OVERLOAD (1.5),
# VX_RELAY_TWO_SERVERS (1; 0 skips the step with two virtual servers in one
# process: the second server alone, then both loaded at once, each with half
# the talkers of the best step, to show both cores in use and whether one
# server's load raises the other's latency),
# VX_RELAY_METRICS=1 (the server serves /metrics and is scraped every second meanwhile),
# VX_RELAY_SERVER=<path> measures another voxmere-server binary (an earlier
# build, for before-and-after figures; its data files beside it),
# VX_RELAY_PERF=<file> records a call-graph profile of the server during the
# 200-player sweep with perf (Debian linux-perf) into <file>; read it with
# perf report -i <file> --no-children.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
. bench/lib.sh
root=$PWD

players=${VX_RELAY_PLAYERS:-200}
channels=${VX_RELAY_CHANNELS:-4}
seconds=${VX_RELAY_SECONDS:-4}
payload=${VX_RELAY_PAYLOAD:-60}
big_players=${VX_RELAY_BIG_PLAYERS:-1000}
overload=${VX_RELAY_OVERLOAD:-1.5}
threshold=99.9
if [ -n "${VX_RELAY_TALKERS:-}" ]; then
  talkers=$VX_RELAY_TALKERS
else
  talkers=""
  for t in 1 2 4 8 12 16 24 32 48 64 80 96 112 128 144 160 200 300 400 500; do
    [ "$t" -le "$players" ] && talkers="${talkers:+$talkers,}$t"
  done
fi

./scripts/deps.sh bench
build=build-relay
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target voxmere-server voxmere-load vx_reference_relay
bin=$root/$build/bin
server_bin=${VX_RELAY_SERVER:-$bin/voxmere-server}
server_dir=$(dirname "$server_bin")

work=$(mktemp -d /tmp/vx-relay.XXXXXX)
server_pid=""
relay_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null || true
  remove_work "$work"
}
trap cleanup EXIT


start_server() {
  # The log is appended to across starts: wait for this start's own line.
  local before started
  before=$(grep -c "Server init finished" "$work/server.log" 2>/dev/null || true)
  (cd "$work" && exec "$server_bin" -INI="$work/server.ini" -DB="$work/server.dbs" -LOG="$work/server.log" \
    -BADNAMES="$work/bad_names.txt" -SQL="$server_dir/sqlite_sql/" -HTTPDOCS="$server_dir/httpdocs" \
    -TCPQUERYDOCS="$server_dir/tcpquerydocs" -nopwdialog >"$work/stdout.txt" 2>&1) &
  server_pid=$!
  for _ in $(seq 1 300); do
    started=$(grep -c "Server init finished" "$work/server.log" 2>/dev/null || true)
    if [ "${started:-0}" -gt "${before:-0}" ]; then return 0; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "voxmere-server did not start; see $work/server.log" >&2
  VX_KEEP_TEST_DIRS=1
  return 1
}

stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# Loopback only and offline: the server binds 127.0.0.1 and announces nothing; every
# simulated player logs in from 127.0.0.1, so that address gets a large login-reply ration.
cat >"$work/server.ini" <<INI
[Main Config]
BoundToIp1=127.0.0.1
ExternalIPDectection=0
HTTPServer Port=${http_port:=$(free_port t)}
TCPQueryPort=$(free_port t)
[WebPost]
Enabled=0
[Spam]
login_replies=100000
[Metrics]
Enabled=${VX_RELAY_METRICS:-0}
INI

# The first start creates the database; the virtual server then gets a free
# port and room for every player before the measured start.
voice_port=$(free_port u)
start_server
stop_server
sqlite3 "$work/server.dbs" \
  "UPDATE vx2_servers SET i_server_maxusers = $((players + 16)), i_server_udpport = $voice_port;"
start_server

load=("$bin/voxmere-load" --players="$players" --channels="$channels" --talkers="$talkers" --seconds="$seconds"
  --payload="$payload" --stop-below="$threshold" --overload="$overload" --max-seconds=280)

# With VX_RELAY_METRICS=1 a scraper like Prometheus's reads /metrics once a second while the server runs.
scrape_metrics() {
  [ "${VX_RELAY_METRICS:-0}" = 1 ] || return 0
  (while sleep 1 && kill -0 "$server_pid" 2>/dev/null; do exec 3<>"/dev/tcp/127.0.0.1/$http_port" &&
    printf 'GET /metrics HTTP/1.0\r\n\r\n' >&3 && cat <&3 >"$work/metrics.txt"; exec 3<&-; done) &
}

echo "== voxmere-server: $players players in $channels channels, talkers $talkers${VX_RELAY_METRICS:+, metrics scraped}"
scrape_metrics
perf_pid=""
if [ -n "${VX_RELAY_PERF:-}" ]; then
  perf record -g -o "$VX_RELAY_PERF" -p "$server_pid" >/dev/null 2>&1 &
  perf_pid=$!
fi
"${load[@]}" --server="127.0.0.1:$voice_port" --server-pid="$server_pid" | tee "$work/server.txt"
if [ -n "$perf_pid" ]; then
  kill -INT "$perf_pid" 2>/dev/null || true
  wait "$perf_pid" 2>/dev/null || true
fi
stop_server

# The best sustained step of a run: its talker count (0: none reached the threshold).
best_talkers() {
  awk -v threshold="$threshold" '/^RESULT/ && / overload=0/ {
      for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      if (v["delivery_pct"] + 0 >= threshold && v["out_dps"] + 0 > best) { best = v["out_dps"] + 0; at = v["talkers"] }
    } END { print (at == "" ? 0 : at) }' "$1"
}

big_talkers=$(best_talkers "$work/server.txt")
[ "$big_talkers" -gt 0 ] || big_talkers=16
if [ "$big_players" -gt 0 ]; then
  sqlite3 "$work/server.dbs" "UPDATE vx2_servers SET i_server_maxusers = $((big_players + 16));"
  start_server
  scrape_metrics
  echo "== voxmere-server: $big_players players in 20 channels, $big_talkers talkers"
  "$bin/voxmere-load" --players="$big_players" --channels=20 --talkers="$big_talkers" --seconds="$seconds" \
    --payload="$payload" --max-seconds=280 --login-timeout=60 --server="127.0.0.1:$voice_port" \
    --server-pid="$server_pid" | tee "$work/big.txt"
  stop_server
fi

# Two virtual servers in one process: B alone, then A and B loaded at once.
if [ "${VX_RELAY_TWO_SERVERS:-1}" != 0 ]; then
  half=$(( big_talkers / 2 > 0 ? big_talkers / 2 : 1 ))
  second_port=$(free_port u)
  # B gets the same group rights as A (the guests of the load make their channels).
  sqlite3 "$work/server.dbs" "UPDATE vx2_servers SET i_server_maxusers = $((players + 16));
    INSERT INTO vx2_servers (i_server_maxusers, i_server_udpport) VALUES ($((players + 16)), $second_port);
    CREATE TEMP TABLE rights AS SELECT * FROM vx2_server_privileges
      WHERE i_sp_server_id = (SELECT min(i_server_id) FROM vx2_servers);
    UPDATE rights SET i_sp_id = NULL, i_sp_server_id = (SELECT max(i_server_id) FROM vx2_servers);
    INSERT INTO vx2_server_privileges SELECT * FROM rights;"
  start_server
  two=("$bin/voxmere-load" --players="$players" --channels="$channels" --talkers="$half" --seconds="$seconds"
    --payload="$payload" --max-seconds=280 --server-pid="$server_pid")
  echo "== two virtual servers: B alone, $half talkers"
  "${two[@]}" --server="127.0.0.1:$second_port" >"$work/two-b-alone.txt" || true
  echo "== two virtual servers: A and B at once, $half talkers each"
  "${two[@]}" --server="127.0.0.1:$voice_port" >"$work/two-a.txt" &
  two_a=$!
  "${two[@]}" --server="127.0.0.1:$second_port" >"$work/two-b.txt" || true
  wait "$two_a" || true
  stop_server
fi

relay_port=$(free_port u)
"$bin/vx_reference_relay" --port="$relay_port" --lifetime=400 >"$work/relay.txt" 2>&1 &
relay_pid=$!
for _ in $(seq 1 50); do grep -q listening "$work/relay.txt" && break; sleep 0.1; done
echo "== reference relay: the same load"
"${load[@]}" --reference --server="127.0.0.1:$relay_port" --server-pid="$relay_pid" | tee "$work/reference.txt"
kill "$relay_pid" 2>/dev/null || true
wait "$relay_pid" 2>/dev/null || true
relay_pid=""

# The table, then the best sustained step of each (delivery >= threshold).
summary() {
  awk -v name="$1" -v threshold="$threshold" '
    /^RESULT/ {
      for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      printf "%-10s %7d%s %13.0f %10.3f %13.2f %8.3f %8.3f %9.1f\n", name, v["talkers"],
             (v["overload"] == 1 ? "*" : " "), v["out_dps"], v["delivery_pct"], v["cpu_us_per_dgram"],
             v["p50_us"] / 1000, v["p99_us"] / 1000, v["load_cpu_pct"]
      if (v["overload"] == 1) next
      if (v["delivery_pct"] + 0 >= threshold && v["out_dps"] + 0 > best) {
        best = v["out_dps"] + 0; cpu = v["cpu_us_per_dgram"]; p99 = v["p99_us"] / 1000; at = v["talkers"]
      }
    }
    END { printf "BEST %s %.0f %s %.3f %s\n", name, best, (cpu == "" ? "-" : cpu), p99, (at == "" ? 0 : at) }' "$2"
}
echo
echo "relay      talkers  out dgrams/s  delivery%  CPU us/dgram  p50 ms   p99 ms  load CPU%"
{ summary server "$work/server.txt"; summary reference "$work/reference.txt"; } | grep -v '^BEST'
best_server=$(summary server "$work/server.txt" | grep '^BEST')
best_reference=$(summary reference "$work/reference.txt" | grep '^BEST')
echo
echo "highest sustained output (delivery >= $threshold %):"
for line in "$best_server" "$best_reference"; do
  read -r _ name rate cpu p99 at <<<"$line"
  if [ "$at" = "0" ]; then
    printf "  %-10s no step reached %s %% delivery\n" "$name" "$threshold"
  else
    printf "  %-10s %9s datagrams/s at %s talkers, CPU %s us/datagram, p99 %s ms\n" "$name" "$rate" "$at" "$cpu" "$p99"
  fi
done
server_rate=$(echo "$best_server" | awk '{print $3}')
reference_rate=$(echo "$best_reference" | awk '{print $3}')
# CPU per datagram against the reference: each at its own best step, and both at the server's best
# step's talker count (the same work; the reference's figure falls as its batches fill at higher rates).
read -r _ _ _ server_cpu _ server_at <<<"$best_server"
read -r _ _ _ reference_cpu _ _ <<<"$best_reference"
same_cpu=$(awk -v t="$server_at" '/^RESULT/ && / overload=0/ && $2 == "talkers=" t {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } print v["cpu_us_per_dgram"] }' "$work/reference.txt")
awk -v s="$server_cpu" -v r="$reference_cpu" -v same="${same_cpu:-0}" -v at="$server_at" 'BEGIN {
    if (s + 0 <= 0 || r + 0 <= 0) exit
    printf "CPU per datagram: server %.2f us vs reference %.2f us at their best steps (%.2f x)", s, r, s / r
    if (same + 0 > 0) printf "; at %d talkers the reference took %.2f us (%.2f x)", at, same, s / same
    printf "\n" }'
echo "(* = overload step: ${overload} x the talkers of the step that ended the sweep)"

# Overload: what the server still delivers in time, against its best step.
over=$(grep '^RESULT.* overload=1' "$work/server.txt" | head -n 1 || true)
if [ -n "$over" ]; then
  awk -v best="$server_rate" '{
      for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      printf "overload: %d talkers, %.0f datagrams/s in time = %.1f %% of the best step, p99 %.3f ms, %d late\n",
             v["talkers"], v["out_dps"], (best > 0 ? 100 * v["out_dps"] / best : 0), v["p99_us"] / 1000, v["late"]
    }' <<<"$over"
else
  echo "overload: no step fell below $threshold %, so no overload step ran"
fi

# Logins and memory of both runs; CPU per datagram at 1,000 players against 200.
logins() { awk '/^LOGINS/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
  printf "%s players: %.0f logins/s (server CPU %.0f %%, voxmere-load CPU %.0f %%), %.1f KiB per player",
         v["players"], v["per_second"], v["cpu_pct"], v["load_cpu_pct"], v["kib_per_player"] }' "$1"; }
echo "logins: $(logins "$work/server.txt")"
if [ -f "$work/big.txt" ]; then
  small_cpu=$(awk -v t="$big_talkers" '/^RESULT/ && / overload=0/ && $2 == "talkers=" t {
      for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } print v["cpu_us_per_dgram"] }' "$work/server.txt")
  awk -v small="${small_cpu:-0}" -v l="$(logins "$work/big.txt")" '
    /^RESULT/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } }
    /^DEPARTURES/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); d[kv[1]] = kv[2] } }
    END {
      printf "logins: %s\n", l
      printf "%d players, %d talkers: %.0f datagrams/s, delivery %.3f %%, CPU %.2f us/datagram (%.2f x the 200-player step), p99 %.3f ms\n",
             d["players"], v["talkers"], v["out_dps"], v["delivery_pct"], v["cpu_us_per_dgram"],
             (small > 0 ? v["cpu_us_per_dgram"] / small : 0), v["p99_us"] / 1000
      printf "%d players quit at once: %d departures confirmed\n", d["players"], d["confirmed"]
    }' "$work/big.txt"
fi
if [ -f "$work/two-b.txt" ]; then
  two_line() { awk -v name="$1" '/^RESULT/ { for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      printf "  %-22s %9.0f datagrams/s, delivery %.3f %%, p99 %.3f ms, process CPU %.0f %% of one core\n",
             name, v["out_dps"], v["delivery_pct"], v["p99_us"] / 1000, v["cpu_pct"] }' "$2"; }
  echo "two virtual servers in one process ($half talkers each):"
  two_line "B alone" "$work/two-b-alone.txt"
  two_line "A, with B loaded" "$work/two-a.txt"
  two_line "B, with A loaded" "$work/two-b.txt"
fi
awk -v s="$server_rate" -v r="$reference_rate" 'BEGIN { printf "relay_ratio=%.2f\n", (r > 0 ? s / r : 0) }'
