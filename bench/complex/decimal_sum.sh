#!/usr/bin/env bash
# What exact DECIMAL arithmetic costs grouping and summing: the same
# queries over a DECIMAL column and over a BIGINT column of one table in a
# Brenvik server (a Release build), as ratios DECIMAL / BIGINT.
#
#   bench/complex/decimal_sum.sh [--rows N] [--groups N] [--build DIR] [--dir DIR] [--ports FROM-TO]
#
# Loads t (id, k with --groups distinct values, b BIGINT, d DECIMAL(15,2)
# holding b / 100), then times, best of three each:
#   group sum   SELECT k, SUM(x) FROM t GROUP BY k
#   group avg   SELECT k, AVG(x) FROM t GROUP BY k
#   table sum   SELECT SUM(x), AVG(x) FROM t
#   arithmetic  SELECT SUM(x * 3 + 1) FROM t
# with x the BIGINT column b and then the DECIMAL column d, and prints both
# times and the ratio (aim: at most 1.5). Run by hand; only the ratios of
# one run mean much on a shared machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=1000000 groups=1000 build="$root/build/release" parent="" ports=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --rows) rows=$2; shift 2 ;;
    --groups) groups=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --dir) parent=$2; shift 2 ;;
    --ports) ports=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -x $build/brenvik ]] || { echo "no brenvik in $build (scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release)" >&2; exit 2; }
# shellcheck source=../lib/servers.sh
source "$root/bench/lib/servers.sh"
servers_init "$parent" "$ports"
brenvik_start brenvik "$build" off

/usr/bin/python3 - "${server_port[brenvik]}" "$rows" "$groups" <<'PY'
import decimal, sys, time
import pymysql
port, rows, groups = (int(a) for a in sys.argv[1:4])
conn = pymysql.connect(host="127.0.0.1", port=port, user="root", password="vemq", autocommit=True)
cur = conn.cursor()
cur.execute("CREATE DATABASE IF NOT EXISTS bench")
cur.execute("USE bench")
cur.execute("CREATE TABLE t (id INT PRIMARY KEY, k INT, b BIGINT, d DECIMAL(15,2))")
batch = 5000
for start in range(0, rows, batch):
    values = []
    for i in range(start, min(rows, start + batch)):
        b = (i * 7919) % 1000003 - 500000
        values.append("(%d,%d,%d,%s)" % (i, (i * 7919) % groups, b, decimal.Decimal(b).scaleb(-2)))
    cur.execute("INSERT INTO t VALUES " + ",".join(values))

def best(sql, repeat=3):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        cur.execute(sql)
        cur.fetchall()
        times.append(time.perf_counter() - t0)
    return min(times)

queries = [("group sum", "SELECT k, SUM({x}) FROM t GROUP BY k"),
           ("group avg", "SELECT k, AVG({x}) FROM t GROUP BY k"),
           ("table sum", "SELECT SUM({x}), AVG({x}) FROM t"),
           ("arithmetic", "SELECT SUM({x} * 3 + 1) FROM t")]
best("SELECT COUNT(*) FROM t WHERE b < 0")  # the first read after the load
print("%-12s %10s %10s %7s" % ("query", "BIGINT s", "DECIMAL s", "ratio"))
for name, sql in queries:
    tb = best(sql.format(x="b"))
    td = best(sql.format(x="d"))
    print("%-12s %10.3f %10.3f %7.2f" % (name, tb, td, td / tb))
PY
