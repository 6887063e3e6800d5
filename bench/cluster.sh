#!/usr/bin/env bash
# Fail-over benchmark: how long the players of a virtual server wait when the
# host that runs it dies. Builds what it needs (Release, build-cluster/), starts
# a throw-away MariaDB (Debian mariadb-server) in a temporary directory on a Unix
# socket, and two voxmere-server hosts on 127.0.0.2 and 127.0.0.3 sharing it
# ([Cluster] Enabled=1), with one virtual server. Then five times: kill -9 of the
# host that runs the server, and the time until voxmere-client logs in on the
# other host (same port, the other address); the killed host is started again
# and becomes the spare for the next kill. Prints each kill and then
# failover_seconds min=<..> median=<..> max=<..>.
#
# With the shipped LeaseSeconds=15 and RenewSeconds=3 a fail-over takes at most
# LeaseSeconds + RenewSeconds plus a login; knobs (environment):
# VX_CLUSTER_LEASE (15), VX_CLUSTER_RENEW (3), VX_CLUSTER_KILLS (5),
# VX_CLUSTER_BUILD (build-cluster: the build directory to use or make).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
. bench/lib.sh
root=$PWD

lease=${VX_CLUSTER_LEASE:-15}
renew=${VX_CLUSTER_RENEW:-3}
kills=${VX_CLUSTER_KILLS:-5}
build=${VX_CLUSTER_BUILD:-build-cluster}

./scripts/deps.sh bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target voxmere-server voxmere-client
bin=$root/$build/bin

work=$(mktemp -d /tmp/vx-cluster.XXXXXX)
db_pid=""
declare -A host_pid=()
cleanup() {
  for pid in "${host_pid[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  [ -n "$db_pid" ] && kill "$db_pid" 2>/dev/null && wait "$db_pid" 2>/dev/null || true
  remove_work "$work"
}
trap cleanup EXIT


# --- the database -------------------------------------------------------------
sock=$work/db/mysqld.sock
mkdir -p "$work/db/tmp"
user=$(id -un)
mariadb-install-db --no-defaults --datadir="$work/db/data" --user="$user" --auth-root-authentication-method=normal \
  --skip-test-db --innodb-buffer-pool-size=16M >"$work/db/install.log" 2>&1
mariadbd --no-defaults --user="$user" --datadir="$work/db/data" --socket="$sock" --skip-networking \
  --tmpdir="$work/db/tmp" --log-error="$work/db/error.log" --innodb-buffer-pool-size=32M \
  --innodb-flush-log-at-trx-commit=2 --skip-log-bin >"$work/db/output.log" 2>&1 &
db_pid=$!
sql() { mariadb --no-defaults -S "$sock" -uroot -N -B "$@"; }
for _ in $(seq 1 300); do sql -e "SELECT 1" >/dev/null 2>&1 && break; sleep 0.1; done
sql -e "CREATE DATABASE voxmere CHARACTER SET utf8mb4; CREATE USER 'voxmere'@'localhost' IDENTIFIED BY 'bench';
        GRANT ALL ON voxmere.* TO 'voxmere'@'localhost';"

# --- the hosts: h1 on 127.0.0.2, h2 on 127.0.0.3 ---------------------------------
for n in 1 2; do
  mkdir -p "$work/h$n"
  cat >"$work/h$n/server.ini" <<INI
[Main Config]
BoundToIp1=127.0.0.$((n + 1))
ExternalIPDectection=0
HTTPServer Port=$(free_port t)
TCPQueryPort=$(free_port t)
[WebPost]
Enabled=0
[DBEXPRESS]
Active=1
Database=voxmere
Hostname=$sock
User_name=voxmere
Password=bench
[Cluster]
Enabled=1
HostName=h$n
LeaseSeconds=$lease
RenewSeconds=$renew
INI
done

start_host() {
  local n=$1 dir=$work/h$1 before started
  before=$(grep -c "Server init finished" "$dir/server.log" 2>/dev/null || true)
  (cd "$dir" && exec "$bin/voxmere-server" -INI="$dir/server.ini" -LOG="$dir/server.log" \
    -BADNAMES="$dir/bad_names.txt" -SQL="$bin/mysql_sql/" -HTTPDOCS="$bin/httpdocs" \
    -TCPQUERYDOCS="$bin/tcpquerydocs" -nopwdialog >>"$dir/stdout.txt" 2>&1) &
  host_pid[$n]=$!
  for _ in $(seq 1 600); do
    started=$(grep -c "Server init finished" "$dir/server.log" 2>/dev/null || true)
    if [ "${started:-0}" -gt "${before:-0}" ]; then return 0; fi
    sleep 0.1
  done
  echo "host h$n did not start; see $dir/server.log" >&2
  VX_KEEP_TEST_DIRS=1
  return 1
}

# The host that holds the server's valid lease ("" while none does).
owner() { sql voxmere -e "SELECT s_lease_host FROM vx2_cluster_leases WHERE i_lease_server_id > 0
                          AND dt_lease_expires > NOW(3) LIMIT 1" 2>/dev/null || true; }

start_host 1
start_host 2
port=$(sql voxmere -e "SELECT i_server_udpport FROM vx2_servers LIMIT 1")
for _ in $(seq 1 300); do [ -n "$(owner)" ] && break; sleep 0.1; done
echo "one virtual server on UDP port $port; LeaseSeconds=$lease RenewSeconds=$renew"

times=()
for k in $(seq 1 "$kills"); do
  victim=$(owner)
  victim=${victim#h}
  other=$((3 - victim))
  # The server answers on the victim first.
  for _ in $(seq 1 100); do
    "$bin/voxmere-client" --timeout=1 --listen=0 "127.0.0.$((victim + 1)):$port" >/dev/null 2>&1 && break
    sleep 0.1
  done
  t0=$(date +%s.%N)
  kill -9 "${host_pid[$victim]}"
  wait "${host_pid[$victim]}" 2>/dev/null || true
  until "$bin/voxmere-client" --timeout=1 --listen=0 "127.0.0.$((other + 1)):$port" >/dev/null 2>&1; do
    sleep 0.05
  done
  t1=$(date +%s.%N)
  seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  times+=("$seconds")
  printf 'kill %d: h%d killed, a client logged in on h%d after %.2f s\n' "$k" "$victim" "$other" "$seconds"
  start_host "$victim"
done

printf '%s\n' "${times[@]}" | sort -g | awk '{ v[NR] = $1 } END {
  printf "failover_seconds min=%.2f median=%.2f max=%.2f\n", v[1], v[int((NR + 1) / 2)], v[NR] }'
