#!/usr/bin/env bash
# sysbench oltp_read_write and oltp_write_only at 1 and 8 threads against a
# Brenvik server and a MariaDB reference server (binary log on, synced per
# commit), both started here on scratch directories; prints both rates and
# their ratio, then the time of a one-row COMMIT with 1 and with 200 tables
# in the database. Run by hand:
#   bench/sysbench/read_write.sh [build dir] [table size] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/bench}")
size=${2:-10000}
seconds=${3:-10}
port=${PORT:-13414}
ref_port=${REF_PORT:-13415}
# shellcheck source=../lib/scratch_server.sh
source "$root/bench/lib/scratch_server.sh"

ref=$(mktemp -d)
ref_pid=
trap 'kill "$pid" "$ref_pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work" "$ref"' EXIT
mariadb-install-db --no-defaults --datadir="$ref/data" --auth-root-authentication-method=normal \
  > "$ref/install.log" 2>&1
mariadbd --no-defaults --user=root --datadir="$ref/data" --socket="$ref/s" --port="$ref_port" \
  --bind-address=127.0.0.1 --skip-grant-tables --log-bin="$ref/binlog" --sync-binlog=1 \
  > "$ref/stdout.log" 2> "$ref/stderr.log" &
ref_pid=$!
for _ in $(seq 1 100); do
  mariadb -h127.0.0.1 -P"$ref_port" -uroot -e "CREATE DATABASE IF NOT EXISTS sbtest" 2>/dev/null && break
  sleep 0.2
done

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

for p in "$port" "$ref_port"; do sb "$p" oltp_read_write prepare > /dev/null; done
printf '%-16s %7s %12s %12s %7s\n' test threads brenvik reference ratio
for test in oltp_read_write oltp_write_only; do
  for threads in 1 8; do
    ours=$(tps "$port" "$test" "$threads")
    theirs=$(tps "$ref_port" "$test" "$threads")
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-16s %7s %12s %12s %7s\n' "$test" "$threads" "$ours" "$theirs" "$ratio"
  done
done

# The time of BEGIN; INSERT one row; COMMIT, with 1 and with 200 tables.
/usr/bin/python3 - "$port" "$ref_port" <<'PY'
import sys, time
import pymysql
for name, port in (("brenvik", int(sys.argv[1])), ("reference", int(sys.argv[2]))):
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
        one_row = (time.perf_counter() - start) / rounds * 1000
        start = time.perf_counter()
        for i in range(rounds):
            cur.execute("BEGIN")
            cur.execute("COMMIT")
        empty = (time.perf_counter() - start) / rounds * 1000
        print(f"{name}: {tables:3d} tables: BEGIN+INSERT+COMMIT {one_row:.3f} ms, "
              f"BEGIN+COMMIT {empty:.3f} ms")
    cur.execute("DROP DATABASE commitcost")
PY
