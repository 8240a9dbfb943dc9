#!/usr/bin/env bash
# File syncs per durable write: counts the fdatasync/fsync calls of a scratch
# Brenvik server (binary log on, synced per commit) over a fixed number of
# autocommit UPDATEs (sysbench oltp_update_index) at 1 and 8 threads and of
# BEGIN/INSERT/COMMIT transactions and of CREATE/DROP TABLE, and measures one append + fdatasync on
# the scratch directory's disk: the rate one writer gets without group
# commit. Throughput beside the reference: bench/sysbench/compare.sh
# --workloads insert,update_index,commit_cost. Run by hand:
#   bench/writes/syncs.sh [build dir] [statements per thread] [ports FROM-TO]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/release}")
per_thread=${2:-300}
# shellcheck source=../lib/servers.sh
source "$root/bench/lib/servers.sh"
servers_init "${TMPDIR:-/tmp}" "${3:-}"
brenvik_start b "$build" on
port=${server_port[b]}
pid=${server_pid[b]}
mariadb -h127.0.0.1 -P"$port" -uroot -pvemq -e "CREATE DATABASE IF NOT EXISTS sbtest"
sb=(--mysql-host=127.0.0.1 --mysql-port="$port" --mysql-user=root --mysql-password=vemq
    --mysql-db=sbtest --tables=1 --table-size=10000 --db-ps-mode=disable)
sysbench oltp_update_index "${sb[@]}" prepare > /dev/null

# Runs "$@" while strace counts the server's syncs; prints the count.
count_syncs() {
  local out="$servers_root/strace.out"
  strace -f -c -e trace=fdatasync,fsync -p "$pid" -o "$out" 2> /dev/null &
  local tracer=$!
  sleep 1
  "$@" > /dev/null 2>&1 || true
  kill -INT "$tracer"
  wait "$tracer" 2> /dev/null || true
  awk '$NF == "fdatasync" || $NF == "fsync" {n += $4} END {print n + 0}' "$out"
}
per() { awk -v s="$1" -v e="$2" 'BEGIN {printf "%.2f", s / e}'; }

for threads in 1 8; do
  events=$((threads * per_thread))
  syncs=$(count_syncs sysbench oltp_update_index "${sb[@]}" --threads="$threads" \
    --events="$events" --time=0 run)
  echo "autocommit UPDATE, $threads thread(s): $(per "$syncs" "$events") syncs per statement ($syncs for $events)"
done
txn() {
  /usr/bin/python3 - "$port" "$per_thread" <<'PY'
import sys
import pymysql
c = pymysql.connect(host="127.0.0.1", port=int(sys.argv[1]), user="root", password="vemq",
                    database="sbtest", autocommit=True)
cur = c.cursor()
for i in range(int(sys.argv[2])):
    cur.execute("BEGIN")
    cur.execute(f"INSERT INTO sbtest1 (k, c, pad) VALUES ({i}, 'c', 'p')")
    cur.execute("COMMIT")
PY
}
syncs=$(count_syncs txn)
echo "BEGIN + INSERT + COMMIT, 1 thread: $(per "$syncs" "$per_thread") syncs per transaction ($syncs for $per_thread)"

# Definition statements: the syncs of one CREATE TABLE (with and without a
# secondary index) and one DROP TABLE, averaged over a few of each.
ddl() {
  local n=20 i sql=""
  for ((i = 0; i < n; i++)); do sql+="$1;"; sql=${sql//@/$i}; done
  mariadb -h127.0.0.1 -P"$port" -uroot -pvemq sbtest -e "$sql"
}
for shape in "CREATE TABLE d@ (id INT PRIMARY KEY, v VARCHAR(20))" "DROP TABLE d@" \
             "CREATE TABLE e@ (id INT PRIMARY KEY, v VARCHAR(20), KEY kv (v))" "DROP TABLE e@"; do
  syncs=$(count_syncs ddl "$shape")
  echo "${shape/@/N}: $(per "$syncs" 20) syncs per statement"
done

/usr/bin/python3 - "$servers_root" <<'PY'
import os, sys, time
path = os.path.join(sys.argv[1], "sync.probe")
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
