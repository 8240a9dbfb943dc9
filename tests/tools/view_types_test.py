"""A view's computed columns: DESCRIBE names the type that SELECT * FROM the
view announces on the wire (PyMySQL's cursor description), whether the view
has rows or not, and both equal the reference server's answers where it is
installed."""

import sys
import unittest

try:
    import pymysql
except ImportError:
    print("skipped: PyMySQL is not installed")
    sys.exit(77)

from brenvik_server import BrenvikServer
from mariadb_dump_test import ReferenceServer

SCHEMA = [
    "CREATE TABLE t (id INT, name VARCHAR(20), price DECIMAL(8,2), big BIGINT UNSIGNED, "
    "tiny TINYINT)",
    "CREATE VIEW w AS SELECT id * 2 AS d, CONCAT(name, 'x') AS c, 1.5 AS e, name, COUNT(*) AS n, "
    "SUM(id) AS s, SUM(price) AS sp, AVG(id) AS av, MAX(name) AS mx, MIN(tiny) AS mn, "
    "tiny + 1 AS tn, 'abc' AS lit, big + 1 AS bg, -id AS neg FROM t GROUP BY name",
]
ROWS = "INSERT INTO t VALUES (3, 'n', 1.5, 7, 1), (4, 'n', 2.25, NULL, 2), (-5, 'o', NULL, 8, NULL)"

# The protocol type each declared type is announced with.
WIRE_TYPE = {"int": 3, "tinyint": 1, "bigint": 8, "decimal": 246, "varchar": 253}


def answers(connect):
    """DESCRIBE's types and the wire columns (type, length, decimals) of
    SELECT * FROM w, before and after the table has rows."""
    conn = connect()
    try:
        cur = conn.cursor()
        cur.execute("CREATE DATABASE vt")
        cur.execute("USE vt")
        for sql in SCHEMA:
            cur.execute(sql)
        out = []
        for fill in (None, ROWS):
            if fill:
                cur.execute(fill)
            cur.execute("DESCRIBE w")
            described = [(r[0], r[1]) for r in cur.fetchall()]
            cur.execute("SELECT * FROM w")
            wire = [(d[0], d[1], d[3], d[5]) for d in cur.description]
            cur.fetchall()
            out.append((described, wire))
        return out
    finally:
        conn.close()


class ViewTypesTest(unittest.TestCase):
    def test_describe_and_wire_agree_with_the_reference(self):
        server = BrenvikServer()
        try:
            ours = answers(lambda: pymysql.connect(host="127.0.0.1", port=server.port,
                                                   user="root", password=server.password,
                                                   autocommit=True))
        finally:
            self.assertEqual(server.stop(keep=False), 0)
        (empty_described, empty_wire), (described, wire) = ours
        # Rows or none, the same answers.
        self.assertEqual(empty_described, described)
        self.assertEqual(empty_wire, wire)
        types = dict(described)
        self.assertEqual(types["d"], "bigint(12)")
        self.assertEqual(types["c"], "varchar(21)")
        self.assertEqual(types["s"], "decimal(32,0)")
        self.assertEqual(types["tn"], "int(5)")
        # Each column is announced as the type DESCRIBE names, of the same
        # length (texts count four bytes a character).
        for (name, declared), (wire_name, code, length, decimals) in zip(described, wire):
            self.assertEqual(name, wire_name)
            base = declared.split("(")[0]
            self.assertEqual(code, WIRE_TYPE[base], name)
            digits = declared.split("(")[1].split(")")[0].split(",")
            if base == "varchar":
                self.assertEqual(length, 4 * int(digits[0]), name)
            elif base == "decimal":
                self.assertEqual(decimals, int(digits[1]), name)
                self.assertEqual(length, int(digits[0]) + 1 + (int(digits[1]) > 0), name)
            else:
                self.assertEqual(length, int(digits[0]), name)

        reference = ReferenceServer.start()
        if reference is None:
            self.skipTest("the reference server (mariadbd, mariadb-install-db) is not installed")
        try:
            theirs = answers(lambda: pymysql.connect(unix_socket=reference.socket, user="root",
                                                     autocommit=True))
        finally:
            reference.stop()
        self.assertEqual(described, theirs[1][0])
        self.assertEqual(wire, theirs[1][1])


if __name__ == "__main__":
    unittest.main()
