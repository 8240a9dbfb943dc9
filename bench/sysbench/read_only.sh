#!/usr/bin/env bash
# Runs sysbench oltp_read_only (and oltp_read_write) at 1 and 8 threads
# against a Brenvik server AND a reference MariaDB server, both started here
# on scratch data directories, and prints each one's queries per second and
# their ratio. Run by hand:
#   bench/sysbench/read_only.sh [build dir] [table size] [seconds]
# The build should be a Release build (scripts/build.sh build/bench -DCMAKE_BUILD_TYPE=Release).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/release}")  # absolute: the server runs in a scratch directory
size=${2:-10000}
seconds=${3:-10}
port=13401
ref_port=13402
# shellcheck source=../lib/scratch_server.sh
source "$root/bench/lib/scratch_server.sh"

# The reference server: mariadbd without any configuration file, on its own
# loopback port and scratch directory (inside the Brenvik one, so the exit
# trap removes it too).
ref="$work/reference"
mkdir -p "$ref/data"
mariadb-install-db --no-defaults --datadir="$ref/data" --auth-root-authentication-method=normal \
  > "$ref/install.log" 2>&1
mariadbd --no-defaults --datadir="$ref/data" --socket="$ref/s" --port="$ref_port" \
  --bind-address=127.0.0.1 --skip-grant-tables --pid-file="$ref/pid" > "$ref/stderr.log" 2>&1 &
ref_pid=$!
trap 'kill "$pid" "$ref_pid" 2>/dev/null || true; wait "$pid" "$ref_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 1 100); do
  if mariadb -h127.0.0.1 -P"$ref_port" -uroot -e "CREATE DATABASE IF NOT EXISTS sbtest" 2>/dev/null; then
    break
  fi
  sleep 0.2
done

brenvik=(--mysql-host=127.0.0.1 --mysql-port="$port" --mysql-user=root --mysql-password=vemq
         --mysql-db=sbtest --tables=1 --table-size="$size")
reference=(--mysql-host=127.0.0.1 --mysql-port="$ref_port" --mysql-user=root
           --mysql-db=sbtest --tables=1 --table-size="$size")
sysbench oltp_read_only "${brenvik[@]}" prepare > /dev/null
sysbench oltp_read_only "${reference[@]}" prepare > /dev/null

# Queries per second of one run; fails (printing sysbench's output) when the
# run does not finish cleanly.
qps() {
  local out
  if ! out=$(sysbench "$@" --time="$seconds" run 2>&1) || ! grep -q "queries:" <<< "$out"; then
    echo "sysbench $* failed:" >&2
    echo "$out" >&2
    return 1
  fi
  awk '/queries:/ {gsub(/\(/, "", $3); print $3}' <<< "$out"
}

for test in oltp_read_only oltp_read_write; do
  for threads in 1 8; do
    ours=$(qps "$test" "${brenvik[@]}" --threads="$threads")
    theirs=$(qps "$test" "${reference[@]}" --threads="$threads")
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    echo "$test rows=$size threads=$threads: brenvik $ours qps, reference $theirs qps, ratio ${ratio}x"
  done
done
