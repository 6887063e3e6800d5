# Shared by the benchmark scripts (sourced, not run).

# A port nobody listens on right now (UDP or TCP, as asked).
free_port() {
  local proto=$1 p
  for _ in $(seq 1 100); do
    p=$((20000 + RANDOM % 30000))
    if [ -z "$(ss -Hln"$proto" "sport = :$p" 2>/dev/null)" ]; then
      echo "$p"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

# Removes a benchmark's working directory, or names it with VX_KEEP_TEST_DIRS set.
remove_work() {
  if [ -n "${VX_KEEP_TEST_DIRS:-}" ]; then echo "kept $1"; else rm -rf "$1"; fi
}
