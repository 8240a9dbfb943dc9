#!/usr/bin/env bash
# Write-path figures against a Brenvik server started here on a scratch
# data directory (a Release build: scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release):
#   - a 10,000-row multi-row INSERT: time, and the fsync/fdatasync calls it
#     makes (the server runs under strace -f for that phase, with -y so each
#     call names its file);
#   - 500 single-row autocommit INSERTs into a table of 10^3 rows and of
#     10^6 rows;
#   - 500 `UPDATE ... WHERE id = <n>` on the 10^6-row table (an index lookup);
#   - a full-table UPDATE and DELETE of 10^5 rows (the worker path).
# Run by hand: bench/writes/run.sh [build dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/release}")
large=${LARGE:-1000000}  # rows of the large table (a multiple of 10000)
# shellcheck source-path=SCRIPTDIR source=../lib/servers.sh
source "$root/bench/lib/servers.sh"
servers_init "${TMPDIR:-/tmp}" "${PORTS:-}"  # PORTS=FROM-TO: the loopback ports to pick from
work=$servers_root
client=()

start() {  # start [wrapper...]: a fresh server, its binary log off
  brenvik_start brenvik "$build" off "$@"
  client=(mariadb -h127.0.0.1 -P"${server_port[brenvik]}" -uroot -pvemq)
}
stop() { server_stop brenvik; }
now() { date +%s.%N; }
elapsed_ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) * 1000 }'; }

# rows_sql <first id> <count>: one multi-row INSERT of rows id, k, pad.
rows_sql() {
  awk -v f="$1" -v n="$2" 'BEGIN {
    printf "INSERT INTO t (id, k, pad) VALUES ";
    for (i = f; i < f + n; i++) printf "%s(%d, %d, \x27pad-%d\x27)", (i > f ? ", " : ""), i, i % 997, i;
    print ";" }'
}
table_sql="CREATE TABLE t (id INT PRIMARY KEY, k INT NOT NULL, pad VARCHAR(40))"

# ---- 1. a 10,000-row INSERT under strace: fsync count ----
start strace -f -y -e trace=fsync,fdatasync -o "$work/strace.log"
"${client[@]}" -e "CREATE DATABASE b1; USE b1; $table_sql; INSERT INTO t VALUES (0, 0, 'x')"
rows_sql 1 10000 > "$work/big.sql"
before=$(wc -l < "$work/strace.log")
"${client[@]}" b1 < "$work/big.sql"
sleep 0.2
after=$(wc -l < "$work/strace.log")
echo "10000-row INSERT: $(tail -n $((after - before)) "$work/strace.log" | grep -cE 'fsync|fdatasync') fsync/fdatasync calls:"
tail -n $((after - before)) "$work/strace.log" | grep -E 'fsync|fdatasync' | sed -E 's/^[0-9]+ +//; s/\) += 0.*$/)/' | sort | uniq -c
stop

# ---- 2. timings without strace ----
start
"${client[@]}" -e "CREATE DATABASE b2; USE b2; $table_sql"
t0=$(now); "${client[@]}" b2 < "$work/big.sql"; t1=$(now)
echo "10000-row INSERT: $(elapsed_ms "$t0" "$t1") ms"

single_inserts() {  # single_inserts <db> <first id>
  awk -v f="$2" 'BEGIN { for (i = f; i < f + 500; i++) printf "INSERT INTO t (id, k, pad) VALUES (%d, 1, \x27one\x27);\n", i }' \
    > "$work/single.sql"
  local a b; a=$(now); "${client[@]}" "$1" < "$work/single.sql"; b=$(now)
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.0f us per statement", (b - a) * 1e6 / 500 }'
}
"${client[@]}" -e "CREATE DATABASE small; USE small; $table_sql"
"${client[@]}" small < <(rows_sql 1 1000)
echo "single-row INSERT at 10^3 rows: $(single_inserts small 2000000)"

"${client[@]}" -e "CREATE DATABASE large; USE large; $table_sql"
for chunk in $(seq 0 $((large / 10000 - 1))); do rows_sql $((chunk * 10000 + 1)) 10000; done > "$work/fill.sql"
t0=$(now); "${client[@]}" large < "$work/fill.sql"; t1=$(now)
echo "filled $large rows in $((large / 10000)) statements: $(elapsed_ms "$t0" "$t1") ms"
echo "single-row INSERT at $large rows: $(single_inserts large 2000000)"

awk -v n="$large" 'BEGIN { srand(7); for (i = 0; i < 500; i++) printf "UPDATE t SET k = k + 1 WHERE id = %d;\n", 1 + int(rand() * n) }' \
  > "$work/update.sql"
t0=$(now); "${client[@]}" large < "$work/update.sql"; t1=$(now)
awk -v a="$t0" -v b="$t1" -v n="$large" 'BEGIN { printf "UPDATE ... WHERE id = ? at %d rows: %.0f us per statement\n", n, (b - a) * 1e6 / 500 }'

"${client[@]}" -e "CREATE DATABASE mid; USE mid; $table_sql"
for chunk in $(seq 0 9); do rows_sql $((chunk * 10000 + 1)) 10000; done | "${client[@]}" mid
t0=$(now); "${client[@]}" mid -e "UPDATE t SET k = k + 1"; t1=$(now)
echo "UPDATE of all 10^5 rows: $(elapsed_ms "$t0" "$t1") ms"
t0=$(now); "${client[@]}" mid -e "DELETE FROM t WHERE k > 500"; t1=$(now)
echo "DELETE of half of 10^5 rows: $(elapsed_ms "$t0" "$t1") ms"
