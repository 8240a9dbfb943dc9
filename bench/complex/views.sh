#!/usr/bin/env bash
# Reads through views over one large table: Brenvik (a Release build) beside
# the reference server, in one run, as ratios.
#
#   bench/complex/views.sh [--rows N] [--build DIR] [--dir DIR] [--ports FROM-TO]
#
# Loads the same table into both servers (id, k with 1,000 distinct values,
# v, a short text) and three views over it:
#   vx  SELECT id, k, v, s FROM t                      (a projection)
#   vf  SELECT id AS ident, v, s FROM t WHERE v >= 0   (a filter, renamed)
#   vg  SELECT k, COUNT(*) AS n, SUM(v) AS total FROM t GROUP BY k
# then times on each (the best of three; a point read is the mean of 200):
#   point, table     SELECT v FROM t WHERE id = ?
#   point, view      SELECT v FROM vx WHERE id = ?
#   point, filtered  SELECT v FROM vf WHERE ident = ?
#   scan, view       SELECT COUNT(*) FROM vx WHERE v < 0   (every row, none kept)
#   grouped view     SELECT n, total FROM vg WHERE k = 5
# and prints each time and the ratio Brenvik / reference (lower is faster
# for Brenvik). Run by hand; only the ratios of one run mean much on a
# shared machine. --ports keeps the servers within a range of ports.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=1000000 build="$root/build/release" parent="" ports=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --rows) rows=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --dir) parent=$2; shift 2 ;;
    --ports) ports=$2; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -x $build/brenvik ]] || { echo "no brenvik in $build (scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release)" >&2; exit 2; }
# shellcheck source=../lib/servers.sh
source "$root/bench/lib/servers.sh"
servers_init "$parent" "$ports"
brenvik_start brenvik "$build" off
reference_start reference

/usr/bin/python3 - "${server_port[brenvik]}" "${server_port[reference]}" "$rows" <<'PY'
import sys, time
import pymysql
bport, rport, rows = (int(a) for a in sys.argv[1:4])

def connect(port, password):
    return pymysql.connect(host="127.0.0.1", port=port, user="root", password=password,
                           autocommit=True, database="sbtest")

def load(conn, engine):
    cur = conn.cursor()
    for v in ("vx", "vf", "vg"):
        cur.execute("DROP VIEW IF EXISTS " + v)
    cur.execute("DROP TABLE IF EXISTS t")
    cur.execute("CREATE TABLE t (id INT PRIMARY KEY, k INT, v INT, s VARCHAR(20))" + engine)
    batch = 5000
    for start in range(0, rows, batch):
        values = ",".join("(%d,%d,%d,'row%d')" % (i, (i * 7919) % 1000, i % 977, i)
                          for i in range(start, min(rows, start + batch)))
        cur.execute("INSERT INTO t VALUES " + values)
    cur.execute("CREATE VIEW vx AS SELECT id, k, v, s FROM t")
    cur.execute("CREATE VIEW vf AS SELECT id AS ident, v, s FROM t WHERE v >= 0")
    cur.execute("CREATE VIEW vg AS SELECT k, COUNT(*) AS n, SUM(v) AS total FROM t GROUP BY k")

def timed(conn, sql, repeat=3):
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

def points(conn, sql):
    cur = conn.cursor()
    answers = []
    t0 = time.perf_counter()
    for i in range(200):
        cur.execute(sql, ((i * 4999) % rows,))
        answers.append(cur.fetchall())
    return (time.perf_counter() - t0) / 200, answers

QUERIES = [
    ("point, table", "SELECT v FROM t WHERE id = %s", True),
    ("point, view", "SELECT v FROM vx WHERE id = %s", True),
    ("point, filtered", "SELECT v FROM vf WHERE ident = %s", True),
    ("scan, view", "SELECT COUNT(*) FROM vx WHERE v < 0", False),
    ("grouped view", "SELECT n, total FROM vg WHERE k = 5", False),
]
results = {}
for name, port, password, engine in (("brenvik", bport, "vemq", ""),
                                     ("reference", rport, "", " ENGINE=InnoDB")):
    conn = connect(port, password)
    load(conn, engine)
    r = {}
    for key, sql, point in QUERIES:
        try:
            r[key] = points(conn, sql) if point else timed(conn, sql)
        except pymysql.MySQLError as e:
            r[key] = (None, str(e))
    results[name] = r
    conn.close()
b, ref = results["brenvik"], results["reference"]
print("%d rows" % rows)
print("%-16s %12s %12s %8s" % ("query", "brenvik s", "reference s", "ratio"))
for key, _, _ in QUERIES:
    bt, ba = b[key]
    rt, ra = ref[key]
    if bt is None:
        print("%-16s %12s %12.5f   (brenvik: %s)" % (key, "failed", rt, ba))
        continue
    same = [tuple(map(str, row)) for a in ([ba] if not isinstance(ba, list) else ba)
            for row in a] == [tuple(map(str, row)) for a in ([ra] if not isinstance(ra, list) else ra)
                              for row in a]
    print("%-16s %12.5f %12.5f %8.2f%s" % (key, bt, rt, bt / rt, "" if same else "  answers differ"))
PY
