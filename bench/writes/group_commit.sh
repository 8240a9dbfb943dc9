#!/usr/bin/env bash
# Durable-write throughput against the reference: sysbench oltp_insert and
# oltp_update_index at 1 and 8 threads on a scratch Brenvik server and a
# scratch MariaDB server (binary log on and synced per commit, then off),
# both started here; prints both rates and their ratio, the file syncs per
# autocommit statement (strace, 1 and 8 threads), the time of a one-row
# COMMIT with 1 and 200 tables, and the rate of one append + fdatasync on
# the scratch disk. Run by hand:
#   bench/writes/group_commit.sh [build dir] [table size] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/release}")
size=${2:-10000}
seconds=${3:-10}
port=${PORT:-13416}
ref_port=${REF_PORT:-13417}
ref_plain_port=${REF_PLAIN_PORT:-13418}
# shellcheck source=../lib/scratch_server.sh
source "$root/bench/lib/scratch_server.sh"

ref=$(mktemp -d)
ref_pids=()
trap 'kill "$pid" "${ref_pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work" "$ref"' EXIT
start_ref() {  # start_ref NAME PORT [mariadbd args...]
  local name=$1 p=$2
  shift 2
  mariadb-install-db --no-defaults --datadir="$ref/$name" --auth-root-authentication-method=normal \
    > "$ref/$name.install.log" 2>&1
  mariadbd --no-defaults --user=root --datadir="$ref/$name" --socket="$ref/$name.s" --port="$p" \
    --bind-address=127.0.0.1 --skip-grant-tables "$@" > "$ref/$name.out" 2>&1 &
  ref_pids+=($!)
  for _ in $(seq 1 100); do
    mariadb -h127.0.0.1 -P"$p" -uroot -e "CREATE DATABASE IF NOT EXISTS sbtest" 2>/dev/null && return
    sleep 0.2
  done
  echo "reference server $name did not start" >&2
  exit 1
}
start_ref synced "$ref_port" --log-bin="$ref/binlog" --sync-binlog=1
start_ref plain "$ref_plain_port"

sb() {  # sb PORT TEST [args...]
  local p=$1 test=$2
  shift 2
  sysbench "$test" --mysql-host=127.0.0.1 --mysql-port="$p" --mysql-user=root \
    --mysql-password=vemq --mysql-db=sbtest --tables=1 --table-size="$size" \
    --db-ps-mode=disable "$@"
}
tps() {  # tps PORT TEST THREADS; "failed" when sysbench stops on an error
  { sb "$1" "$2" --time="$seconds" --threads="$3" run 2>&1 || true; } |
    awk '/transactions:/ {gsub(/\(/, "", $3); print $3; found=1} END {if (!found) print "failed"}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }

for p in "$port" "$ref_port" "$ref_plain_port"; do sb "$p" oltp_insert prepare > /dev/null; done
printf '%-18s %7s %10s %14s %7s %14s %7s\n' test threads brenvik 'ref synced' ratio 'ref no binlog' ratio
for test in oltp_insert oltp_update_index; do
  for threads in 1 8; do
    ours=$(tps "$port" "$test" "$threads")
    synced=$(tps "$ref_port" "$test" "$threads")
    plain=$(tps "$ref_plain_port" "$test" "$threads")
    printf '%-18s %7s %10s %14s %7s %14s %7s\n' "$test" "$threads" "$ours" "$synced" \
      "$(ratio "$ours" "$synced")" "$plain" "$(ratio "$ours" "$plain")"
  done
done

# File syncs per autocommit statement: count the server's fdatasync/fsync
# calls over a fixed number of single-row updates.
for threads in 1 8; do
  strace -f -c -e trace=fdatasync,fsync -p "$pid" -o "$work/strace.$threads" 2> /dev/null &
  tracer=$!
  sleep 0.5
  events=$((threads * 200))
  sb "$port" oltp_update_index --threads="$threads" --events="$events" --time=0 run > /dev/null 2>&1 || true
  kill -INT "$tracer"
  wait "$tracer" 2> /dev/null || true
  syncs=$(awk '$NF == "fdatasync" || $NF == "fsync" {n += $4} END {print n + 0}' "$work/strace.$threads")
  echo "syncs per autocommit UPDATE, $threads thread(s): $(awk -v s="$syncs" -v e="$events" 'BEGIN {printf "%.2f", s / e}') ($syncs syncs, $events statements)"
done

# The time of BEGIN; INSERT one row; COMMIT and of one autocommit INSERT,
# with 1 and with 200 tables.
/usr/bin/python3 - "$port" "$ref_port" "$work" <<'PY'
import os, sys, time
import pymysql
for name, port in (("brenvik", int(sys.argv[1])), ("reference (binlog synced)", int(sys.argv[2]))):
    c = pymysql.connect(host="127.0.0.1", port=port, user="root", password="vemq", autocommit=True)
    cur = c.cursor()
    for tables in (1, 200):
        cur.execute("DROP DATABASE IF EXISTS commitcost")
        cur.execute("CREATE DATABASE commitcost")
        cur.execute("USE commitcost")
        for i in range(tables):
            cur.execute(f"CREATE TABLE t{i} (id INT PRIMARY KEY, v INT)")
        rounds = 200
        start = time.perf_counter()
        for i in range(rounds):
            cur.execute("BEGIN")
            cur.execute(f"INSERT INTO t0 VALUES ({i}, {i})")
            cur.execute("COMMIT")
        txn = (time.perf_counter() - start) / rounds * 1000
        start = time.perf_counter()
        for i in range(rounds):
            cur.execute(f"INSERT INTO t0 VALUES ({rounds + i}, {i})")
        auto = (time.perf_counter() - start) / rounds * 1000
        print(f"{name}: {tables:3d} tables: BEGIN+INSERT+COMMIT {txn:.3f} ms, "
              f"autocommit INSERT {auto:.3f} ms")
    cur.execute("DROP DATABASE commitcost")

# One append + fdatasync on the scratch directory's disk.
path = os.path.join(sys.argv[3], "sync.probe")
fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
n = 500
start = time.perf_counter()
for _ in range(n):
    os.write(fd, b"x" * 100)
    os.fdatasync(fd)
elapsed = time.perf_counter() - start
os.close(fd)
print(f"one append + fdatasync: {n / elapsed:.0f} per second ({elapsed / n * 1000:.3f} ms)")
PY
