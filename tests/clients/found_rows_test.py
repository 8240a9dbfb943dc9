#!/usr/bin/env python3
"""What ORMs read from an OK packet: with CLIENT_FOUND_ROWS an UPDATE counts
the rows its WHERE matched, and every OK packet carries the info text that
mysql_info() returns; system variables that are numbers read as numbers.

Usage: found_rows_test.py <brenvik binary>

Talks to the real server through MySQLdb (MariaDB Connector/C underneath);
exits 77 (skipped) when MySQLdb is not installed.
"""
import sys

import clients_test
from clients_test import Server, check, failures

SKIP = 77


def connect(port, found_rows):
    import MySQLdb
    from MySQLdb.constants import CLIENT
    return MySQLdb.connect(host="127.0.0.1", port=port, user="root",
                           password=clients_test.PASSWORD, autocommit=True,
                           client_flag=CLIENT.FOUND_ROWS if found_rows else 0)


def found_rows_checks(port):
    plain = connect(port, False)
    found = connect(port, True)
    cur = plain.cursor()
    cur.execute("CREATE DATABASE fr")
    cur.execute("CREATE TABLE fr.ok1 (id INT PRIMARY KEY, v INT)")
    # (connection asking for found rows, statement, affected rows, info text)
    cases = [
        (False, "INSERT INTO fr.ok1 VALUES (1, 1)", 1, None),
        (False, "INSERT INTO fr.ok1 VALUES (2, 2), (3, 3)", 2,
         "Records: 2  Duplicates: 0  Warnings: 0"),
        (False, "INSERT INTO fr.ok1 SELECT id + 10, v FROM fr.ok1", 3,
         "Records: 3  Duplicates: 0  Warnings: 0"),
        (False, "INSERT INTO fr.ok1 SELECT id, v FROM fr.ok1 WHERE id < 0", 0,
         "Records: 0  Duplicates: 0  Warnings: 0"),
        (False, "REPLACE INTO fr.ok1 VALUES (1, 5), (4, 4)", 3,
         "Records: 2  Duplicates: 1  Warnings: 0"),
        # An unchanged row is matched, not changed: only a client that asked
        # for found rows counts it (an ORM's save of an unchanged row).
        (False, "UPDATE fr.ok1 SET v = v WHERE id = 1", 0,
         "Rows matched: 1  Changed: 0  Warnings: 0"),
        (True, "UPDATE fr.ok1 SET v = v WHERE id = 1", 1,
         "Rows matched: 1  Changed: 0  Warnings: 0"),
        (True, "UPDATE fr.ok1 SET v = 2 WHERE id IN (1, 2)", 2,
         "Rows matched: 2  Changed: 1  Warnings: 0"),
        (False, "UPDATE fr.ok1 SET v = 3 WHERE id IN (1, 2, 3)", 2,
         "Rows matched: 3  Changed: 2  Warnings: 0"),
        (True, "UPDATE fr.ok1 SET v = v + 1 WHERE id > 100", 0,
         "Rows matched: 0  Changed: 0  Warnings: 0"),
        (False, "ALTER TABLE fr.ok1 ADD COLUMN w INT", 0, "Records: 0  Duplicates: 0  Warnings: 0"),
        (False, "CREATE INDEX iw ON fr.ok1 (w)", 0, "Records: 0  Duplicates: 0  Warnings: 0"),
        (True, "ALTER TABLE fr.ok1 MODIFY v BIGINT", 7, "Records: 7  Duplicates: 0  Warnings: 0"),
        (True, "DELETE FROM fr.ok1 WHERE id = 13", 1, None),
        (True, "INSERT INTO fr.ok1 VALUES (20, 1, 1)", 1, None),
    ]
    for asks, sql, expect, info in cases:
        conn = found if asks else plain
        got = conn.cursor().execute(sql)
        what = "%s (found rows %s)" % (sql, asks)
        check(got == expect, "%s: %r rows, not %r" % (what, got, expect))
        shown = conn.info()
        if isinstance(shown, bytes):
            shown = shown.decode()
        check(shown == info, "%s: info %r, not %r" % (what, shown, info))
    # Numbers are announced as numbers (LONGLONG, type 8) and read as ints.
    c = plain.cursor()
    c.execute("SELECT @@autocommit, @@session.wait_timeout, @@global.max_connections, @@sql_mode")
    row = c.fetchone()
    types = [d[1] for d in c.description]
    check(types[:3] == [8, 8, 8] and types[3] == 253, "variable column types %r" % types)
    check(row[0] == 1 and row[1] == 28800 and row[2] == 151 and isinstance(row[3], str),
          "variable values %r" % (row,))
    plain.close()
    found.close()


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    try:
        import MySQLdb  # noqa: F401
    except ImportError:
        print("skip: MySQLdb is not installed")
        return SKIP
    server = Server(sys.argv[1])
    try:
        found_rows_checks(server.port)
    finally:
        server.stop()
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
