#!/usr/bin/env bash
# What fits in memory and what does not: the statements that hold their rows
# (GROUP BY, ORDER BY ... LIMIT, COUNT(DISTINCT), a whole ORDER BY) timed on
# Brenvik (a Release build) beside the reference server, and on a second
# Brenvik build when one is named (to compare before and after a change).
#
#   bench/complex/spill.sh [--rows N] [--build DIR] [--base DIR] [--repeat N]
#                          [--big-rows N] [--share BYTES] [--dir DIR] [--ports FROM-TO]
#
# Loads t (id, k with 1,000 values, v, a short text) of --rows rows and
# times, the best of --repeat runs each:
#   group by         SELECT k, COUNT(*), SUM(v) FROM t GROUP BY k
#   many groups      the same by id % 250000 (250,000 groups)
#   order limit      SELECT id, s FROM t ORDER BY s DESC LIMIT 10
#   filtered limit   the same WHERE v > 500 (about half the rows)
#   count distinct   SELECT COUNT(DISTINCT v, k) FROM t
# With --big-rows it also loads b (id, a 1,000-byte text) of that many rows
# and times SELECT id, p FROM b ORDER BY p (its rows read and dropped by the
# client) with statement_memory_limit at --share (64M) on Brenvik and
# sort_buffer_size at the same on the reference. Prints the times and the
# ratios to the reference. Run by hand; only the ratios of one run mean much
# on a shared machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rows=1000000 build="$root/build/release" base="" repeat=5 big=0 share=67108864 parent="" ports=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --rows) rows=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --big-rows) big=$2; shift 2 ;;
    --share) share=$2; shift 2 ;;
    --dir) parent=$2; shift 2 ;;
    --ports) ports=$2; shift 2 ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -x $build/brenvik ]] || { echo "no brenvik in $build" >&2; exit 2; }
# shellcheck source=../lib/servers.sh
source "$root/bench/lib/servers.sh"
servers_init "$parent" "$ports"
brenvik_start brenvik "$build" off
names="brenvik"
if [[ -n $base ]]; then
  brenvik_start base "$base" off
  names="brenvik base"
fi
reference_start reference
args=()
for n in $names reference; do args+=("$n" "${server_port[$n]}"); done

/usr/bin/python3 - "$rows" "$repeat" "$big" "$share" "${args[@]}" <<'PY'
import sys, time
import pymysql
rows, repeat, big, share = (int(a) for a in sys.argv[1:5])
servers = [(sys.argv[i], int(sys.argv[i + 1])) for i in range(5, len(sys.argv), 2)]

def connect(name, port):
    password = "" if name == "reference" else "vemq"
    c = pymysql.connect(host="127.0.0.1", port=port, user="root", password=password,
                        autocommit=True)
    c.cursor().execute("CREATE DATABASE IF NOT EXISTS sbtest")
    c.select_db("sbtest")
    return c

def load(conn, name):
    engine = " ENGINE=InnoDB" if name == "reference" else ""
    cur = conn.cursor()
    cur.execute("CREATE TABLE t (id INT PRIMARY KEY, k INT, v INT, s VARCHAR(20))" + engine)
    for start in range(0, rows, 5000):
        cur.execute("INSERT INTO t VALUES " + ",".join(
            "(%d,%d,%d,'row%d')" % (i, (i * 7919) % 1000, i % 977, (i * 48271) % rows)
            for i in range(start, min(rows, start + 5000))))
    if big:
        cur.execute("CREATE TABLE b (id INT PRIMARY KEY, p VARCHAR(1000))" + engine)
        pad = "x" * 980
        for start in range(0, big, 500):
            cur.execute("INSERT INTO b VALUES " + ",".join(
                "(%d,'%010d%s%010d')" % (i, (i * 48271) % 2147483647, pad, i)
                for i in range(start, min(big, start + 500))))

def timed(conn, sql, count=repeat, stream=False):
    best, answer = None, None
    for _ in range(count):
        cur = conn.cursor(pymysql.cursors.SSCursor) if stream else conn.cursor()
        t0 = time.perf_counter()
        cur.execute(sql)
        if stream:
            n = 0
            for _row in cur:
                n += 1
            answer = n
        else:
            answer = cur.fetchall()
        cur.close()
        dt = time.perf_counter() - t0
        best = dt if best is None else min(best, dt)
    return best, answer

QUERIES = [("group by", "SELECT k, COUNT(*), SUM(v) FROM t GROUP BY k"),
           ("many groups", "SELECT id % 250000, COUNT(*), SUM(v) FROM t GROUP BY id % 250000"),
           ("order limit", "SELECT id, s FROM t ORDER BY s DESC LIMIT 10"),
           ("filtered limit", "SELECT id, s FROM t WHERE v > 500 ORDER BY s DESC LIMIT 10"),
           ("count distinct", "SELECT COUNT(DISTINCT v, k) FROM t")]
times, answers = {}, {}
for name, port in servers:
    conn = connect(name, port)
    load(conn, name)
    times[name], answers[name] = {}, {}
    for label, sql in QUERIES:
        times[name][label], answers[name][label] = timed(conn, sql)
    if big:
        if name == "reference":
            conn.cursor().execute("SET sort_buffer_size = %d" % share)
        else:
            conn.cursor().execute("SET statement_memory_limit = %d" % share)
        label = "big order by"
        times[name][label], answers[name][label] = timed(
            conn, "SELECT id, p FROM b ORDER BY p", count=1, stream=True)
    conn.close()
labels = [q[0] for q in QUERIES] + (["big order by"] if big else [])
for label in labels:
    first = str(answers[servers[0][0]][label])
    for name, _ in servers[1:]:
        if "group" not in label and str(answers[name][label]) != first:
            print("warning: %s answers differ on %s" % (label, name))
print("%d rows%s" % (rows, (", b of %d rows of 1,000 bytes under a %d-byte share" % (big, share)) if big else ""))
print("%-16s" % "query" + "".join("%12s" % (n + " s") for n, _ in servers) +
      "".join("%14s" % (n + "/ref") for n, _ in servers[:-1]))
for label in labels:
    ref = times["reference"][label]
    print("%-16s" % label + "".join("%12.3f" % times[n][label] for n, _ in servers) +
          "".join("%14.2f" % (times[n][label] / ref) for n, _ in servers[:-1]))
PY
