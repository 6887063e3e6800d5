#!/usr/bin/env bash
# Installs the built server into a temporary prefix and runs it from there
# the way the unit does, checks the unit file with systemd-analyze (when
# present) and builds the Debian package and lists it. Loopback only.
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d /tmp/vxdist.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# 1. cmake --install: binary in bin/, data in share/voxmere/, unit and logrotate file.
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/voxmere-server share/voxmere/sqlite_sql/create_servers.sql lib/systemd/system/voxmere.service \
  etc/logrotate.d/voxmere share/doc/voxmere/examples/voxmere.rules.yml; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done

# The installed binary, started elsewhere with the unit's switches, finds its statements in ../share/voxmere.
state=$tmp/state
mkdir -p "$state"
# A loopback address of its own keeps the first run's default server (UDP 8767) clear of other tests.
cat >"$state/server.ini" <<EOF
[Main Config]
BoundToIp1=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
ExternalIPDectection=0
HTTPServer Port=0
TCPQueryPort=0
[WebPost]
Enabled=0
EOF
cd "$tmp"
"$prefix/bin/voxmere-server" -ini="$state/server.ini" -db="$state/server.dbs" -log="$state/server.log" \
  -badnames="$state/bad_names.txt" >"$state/stdout.txt" 2>&1 &
pid=$!
for _ in $(seq 600); do
  grep -q "Server init finished" "$state/server.log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "Server init finished" "$state/server.log" || fail "installed server did not start: $(cat "$state"/*.txt "$state/server.log" 2>&1)"
grep -q "Started VirtualServer" "$state/server.log" || fail "no virtual server: $(cat "$state/server.log")"
# Standard output is no terminal: the passwords go to a file beside server.ini that only the owner reads.
grep -q "Admin Password:" "$state/first-run-passwords.txt" || fail "first-run passwords not in their file"
[ "$(stat -c %a "$state/first-run-passwords.txt")" = 600 ] || fail "first-run password file readable by others"
grep -q "Admin Password:" "$state/stdout.txt" && fail "first-run passwords on standard output"
grep -q "first-run-passwords.txt" "$state/stdout.txt" || fail "standard output does not name the password file"
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || fail "exit code $rc"
[ "$(ls "$prefix/bin")" = "voxmere-server" ] || fail "files written beside the installed binary: $(ls "$prefix/bin")"
[ -s "$state/server.dbs" ] || fail "no database in the state directory"

# 2. The unit, pointed at the installed binary, passes systemd-analyze without a remark.
if command -v systemd-analyze >/dev/null; then
  sed "s|/usr/bin/voxmere-server|$prefix/bin/voxmere-server|" "$prefix/lib/systemd/system/voxmere.service" \
    >"$tmp/voxmere.service"
  out=$(systemd-analyze verify --man=no "$tmp/voxmere.service" 2>&1) || fail "systemd-analyze: $out"
  [ -z "$out" ] || fail "systemd-analyze: $out"
else
  echo "systemd-analyze is not installed: unit file not verified"
fi

# The logrotate file parses (a dry run changes nothing; the service user exists only where the package is).
if command -v logrotate >/dev/null; then
  sed "s/ voxmere voxmere$/ $(id -un) $(id -gn)/" "$prefix/etc/logrotate.d/voxmere" >"$tmp/voxmere.logrotate"
  out=$(logrotate --debug --state "$tmp/logrotate.state" "$tmp/voxmere.logrotate" 2>&1) || fail "logrotate: $out"
  ! grep -q "^error" <<<"$out" || fail "logrotate: $out"
  grep -q "Handling 1 logs" <<<"$out" || fail "logrotate: $out"
else
  echo "logrotate is not installed: logrotate file not checked"
fi

# 3. The Debian package: the files above under /usr and /etc, the user created, nothing enabled or started.
(cd "$build" && cpack -G DEB -B "$tmp/pkg" >/dev/null)
deb=$(ls "$tmp"/pkg/voxmere_*.deb)
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/voxmere-server ./usr/share/voxmere/sqlite_sql/create_servers.sql \
  ./usr/lib/systemd/system/voxmere.service ./etc/logrotate.d/voxmere ./usr/share/doc/voxmere/examples/voxmere.rules.yml; do
  grep -qx "$f" <<<"$listing" || fail "$f missing from the package: $listing"
done
! grep -v -e '^\./usr/' -e '^\./etc/' -e '^\./$' <<<"$listing" || fail "files outside /usr and /etc"
dpkg-deb -f "$deb" Depends | grep -q adduser || fail "no dependency on adduser"
dpkg-deb -e "$deb" "$tmp/control"
grep -q "adduser --system" "$tmp/control/postinst" || fail "postinst creates no user"
! grep -E "systemctl (enable|start|restart)|deb-systemd" "$tmp/control/postinst" || fail "postinst enables or starts"
grep -qx "/etc/logrotate.d/voxmere" "$tmp/control/conffiles" || fail "logrotate file is no conffile"
echo "install, unit and package: OK"
