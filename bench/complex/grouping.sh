#!/usr/bin/env bash
# GROUP BY and whole-table aggregates over one large table: Brenvik (a
# Release build) beside the reference server, in one run, as ratios.
#
#   bench/complex/grouping.sh [--rows N] [--groups N] [--build DIR] [--dir DIR] [--ports FROM-TO]
#
# Loads the same table into both servers (id, k with --groups distinct values,
# v, a short text), then times on each:
#   first read       the scan below, once: the first statement after the load
#                    (it pays the allocator's first large buffers, whatever it is)
#   first aggregate  SELECT COUNT(*), SUM(v), MAX(k) FROM t   (the first one after the load)
#   scan             SELECT COUNT(*) FROM t WHERE v < 0        (reads every row, keeps none)
#   aggregate again  the first query three times more (the first of them builds
#                    the column-wise copy the others answer from)
#   group by         SELECT k, COUNT(*), SUM(v) FROM t GROUP BY k
#   pairs            five times: a one-row UPDATE (which drops any column-wise
#                    copy), the aggregate, the scan; the median of the five
#                    aggregate / scan ratios (a steadier first-aggregate figure)
# and prints each time (the best of the repeats) and the ratio Brenvik /
# reference (lower is faster for Brenvik), then the two figures watched: the
# GROUP BY ratio (Brenvik / reference, aim: at most 2) and Brenvik's first
# aggregate against its own scan (aim: at most 1). Run by hand; only the
# ratios of one run mean much on a shared machine. --ports keeps the servers
# within a range of ports.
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
    -h|--help) sed -n '2,26p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -x $build/brenvik ]] || { echo "no brenvik in $build (scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release)" >&2; exit 2; }
# shellcheck source=../lib/servers.sh
source "$root/bench/lib/servers.sh"
servers_init "$parent" "$ports"
brenvik_start brenvik "$build" off
reference_start reference

/usr/bin/python3 - "${server_port[brenvik]}" "${server_port[reference]}" "$rows" "$groups" <<'PY'
import statistics, sys, time
import pymysql
bport, rport, rows, groups = (int(a) for a in sys.argv[1:5])

def connect(port, password):
    return pymysql.connect(host="127.0.0.1", port=port, user="root", password=password,
                           autocommit=True, database="sbtest")

def load(conn, engine):
    cur = conn.cursor()
    cur.execute("DROP TABLE IF EXISTS t")
    cur.execute("CREATE TABLE t (id INT PRIMARY KEY, k INT, v INT, s VARCHAR(20))" + engine)
    batch = 5000
    for start in range(0, rows, batch):
        values = ",".join("(%d,%d,%d,'row%d')" % (i, (i * 7919) % groups, i % 977, i)
                          for i in range(start, min(rows, start + batch)))
        cur.execute("INSERT INTO t VALUES " + values)

def timed(conn, sql, repeat=1):
    best = None
    answer = None
    for _ in range(repeat):
        cur = conn.cursor()
        t0 = time.perf_counter()
        cur.execute(sql)
        answer = cur.fetchall()
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    return best, answer

AGG = "SELECT COUNT(*), SUM(v), MAX(k) FROM t"
SCAN = "SELECT COUNT(*) FROM t WHERE v < 0"
GROUP = "SELECT k, COUNT(*), SUM(v) FROM t GROUP BY k"
results = {}
for name, port, password, engine in (("brenvik", bport, "vemq", ""),
                                     ("reference", rport, "", " ENGINE=InnoDB")):
    conn = connect(port, password)
    load(conn, engine)
    r = {}
    r["first read"], _ = timed(conn, SCAN)
    r["first aggregate"], first = timed(conn, AGG)
    r["scan"], _ = timed(conn, SCAN, 3)
    r["aggregate again"], again = timed(conn, AGG, 3)
    r["group by"], grouped = timed(conn, GROUP, 3)
    r["answers"] = (first, again, sorted(grouped))
    pairs = []
    for i in range(5):
        timed(conn, "UPDATE t SET v = v + 0 WHERE id = %d" % i)
        agg, _ = timed(conn, AGG)
        scan, _ = timed(conn, SCAN)
        pairs.append(agg / scan)
    r["pairs"] = statistics.median(pairs)
    results[name] = r
    conn.close()
b, ref = results["brenvik"], results["reference"]
if [tuple(map(str, x)) for x in b["answers"][2]] != [tuple(map(str, x)) for x in ref["answers"][2]]:
    print("warning: the GROUP BY answers differ")
print("%d rows, %d groups" % (rows, groups))
print("%-16s %12s %12s %8s" % ("query", "brenvik s", "reference s", "ratio"))
for key in ("first read", "first aggregate", "scan", "aggregate again", "group by"):
    print("%-16s %12.3f %12.3f %8.2f" % (key, b[key], ref[key], b[key] / ref[key]))
print("group by, brenvik / reference:      %.2f (aim: at most 2)" % (b["group by"] / ref["group by"]))
print("brenvik first aggregate / its scan: %.2f (aim: at most 1)" % (b["first aggregate"] / b["scan"]))
print("the same after a one-row change, median of 5 pairs: brenvik %.2f, reference %.2f"
      % (b["pairs"], ref["pairs"]))
PY
