"""A procedure whose body SELECTs without INTO returns those rows to the
client that CALLs it: one result set per SELECT, then the CALL's own OK,
each but the last flagged SERVER_MORE_RESULTS_EXISTS. Read here by PyMySQL
(nextset), MySQLdb and the mariadb command-line client; each part is skipped
when its client is missing, the whole test (exit 77) when all are."""

import shutil
import subprocess
import sys
import unittest

from brenvik_server import BrenvikServer

try:
    import pymysql
except ImportError:
    pymysql = None
try:
    import MySQLdb
except ImportError:
    MySQLdb = None
MARIADB = shutil.which("mariadb")

if pymysql is None and MySQLdb is None and MARIADB is None:
    print("skipped: no client is installed")
    sys.exit(77)

SETUP = [
    "CREATE DATABASE shop",
    "USE shop",
    "CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20), price DECIMAL(6,2))",
    "INSERT INTO items VALUES (1, 'apple', 0.50), (2, 'pear', 0.75), (3, 'plum', 1.25)",
    # Two result sets, a statement without rows between them, and one
    # after them.
    "CREATE PROCEDURE report(IN least DECIMAL(6,2)) BEGIN "
    "SELECT id, name FROM items WHERE price >= least ORDER BY id; "
    "SELECT COUNT(*) INTO @seen FROM items; "
    "SELECT @seen AS total, 'done' AS note; "
    "INSERT INTO items VALUES (9, 'kiwi', 2.00); END",
    # A result set with no rows.
    "CREATE PROCEDURE nothing() SELECT id FROM items WHERE id < 0",
    # Rows from a procedure that another procedure calls reach the client.
    "CREATE PROCEDURE outer_call() BEGIN SELECT 'outer' AS who; CALL nothing(); END",
    # A failure after a result set: the rows, then the ERR.
    "CREATE PROCEDURE fails_late() BEGIN SELECT 1 AS first; "
    "INSERT INTO items VALUES (1, 'again', 0); END",
    # A function may not return rows, not even through a procedure it calls.
    "CREATE PROCEDURE rows_only() SELECT 1",
    "CREATE FUNCTION via_proc() RETURNS INT BEGIN CALL rows_only(); RETURN 1; END",
    "CREATE USER 'reader'@'%' IDENTIFIED BY 'pw'",
    "GRANT SELECT ON shop.items TO 'reader'@'%'",
]


class CallResultSets(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = BrenvikServer()
        conn = cls.connect_pymysql_or_mysqldb(database=None)
        cur = conn.cursor()
        for sql in SETUP:
            cur.execute(sql)
        conn.close()

    @classmethod
    def tearDownClass(cls):
        code = cls.server.stop()
        assert code == 0, "server exit status %d" % code

    @classmethod
    def connect_pymysql_or_mysqldb(cls, module=None, user="root", password=None, database="shop"):
        module = module or pymysql or MySQLdb
        password = password if password is not None else cls.server.password
        return module.connect(host="127.0.0.1", port=cls.server.port, user=user,
                              password=password, database=database, autocommit=True)

    def reset_items(self, cur):
        cur.execute("DELETE FROM items WHERE id = 9")

    def read_all_sets(self, cur):
        """The rows of every result of the last execute, and the row count
        of the closing OK, as a DB-API cursor walks them with nextset."""
        sets = [list(cur.fetchall())]
        while cur.nextset():
            sets.append(list(cur.fetchall()))
        return sets

    def dbapi_client(self, module):
        conn = self.connect_pymysql_or_mysqldb(module)
        cur = conn.cursor()
        self.reset_items(cur)
        cur.execute("CALL report(0.70)")
        self.assertEqual([d[0] for d in cur.description], ["id", "name"])
        sets = self.read_all_sets(cur)
        # Two result sets and the CALL's OK (a set without rows).
        self.assertEqual(sets, [[(2, "pear"), (3, "plum")], [(3, "done")], []])
        # The statement after the SELECTs ran, and the connection is in step.
        cur.execute("SELECT name FROM items WHERE id = 9")
        self.assertEqual(cur.fetchall(), (("kiwi",),))

        cur.execute("CALL nothing()")
        self.assertEqual(self.read_all_sets(cur), [[], []])
        cur.execute("CALL outer_call()")
        self.assertEqual(self.read_all_sets(cur), [[("outer",)], [], []])

        # The rows that went out before the failure, then the ERR.
        cur.execute("CALL fails_late()")
        self.assertEqual(cur.fetchall(), ((1,),))
        with self.assertRaises(module.Error) as raised:
            cur.nextset()
        self.assertEqual(raised.exception.args[0], 1062)
        cur.execute("SELECT 42")
        self.assertEqual(cur.fetchall(), ((42,),))

        with self.assertRaises(module.Error) as raised:
            cur.execute("SELECT via_proc()")
        self.assertEqual(raised.exception.args[0], 1415)
        cur.execute("SELECT 43")
        self.assertEqual(cur.fetchall(), ((43,),))
        conn.close()

        # A limited account without EXECUTE: the CALL is refused before any
        # row goes out, and the connection stays in step.
        for user, number in (("reader", 1370),):
            conn = self.connect_pymysql_or_mysqldb(module, user=user, password="pw")
            cur = conn.cursor()
            with self.assertRaises(module.Error) as raised:
                cur.execute("CALL report(0)")
                self.read_all_sets(cur)
            self.assertEqual(raised.exception.args[0], number, user)
            cur.execute("SELECT 1")
            self.assertEqual(cur.fetchall(), ((1,),))
            conn.close()

    @unittest.skipIf(pymysql is None, "PyMySQL is not installed")
    def test_pymysql(self):
        self.dbapi_client(pymysql)
        # The flags: every result set but the CALL's own OK says more follow
        # (PyMySQL keeps SERVER_MORE_RESULTS_EXISTS of the last EOF or OK as
        # has_next).
        conn = self.connect_pymysql_or_mysqldb(pymysql)
        cur = conn.cursor()
        self.reset_items(cur)
        cur.execute("CALL report(0)")
        self.assertTrue(cur._result.has_next)
        self.assertTrue(cur.nextset())
        self.assertTrue(cur._result.has_next)
        self.assertTrue(cur.nextset())
        self.assertFalse(cur._result.has_next)
        self.assertFalse(conn.server_status & 0x8)
        self.assertIsNone(cur.nextset())
        conn.close()

    @unittest.skipIf(MySQLdb is None, "MySQLdb is not installed")
    def test_mysqldb(self):
        self.dbapi_client(MySQLdb)

    @unittest.skipIf(MARIADB is None, "the mariadb client is not installed")
    def test_mariadb_client(self):
        args = [MARIADB, "--batch"] + self.server.client_args() + ["shop", "-e"]
        run = subprocess.run(args + ["DELETE FROM items WHERE id = 9; CALL report(1); "
                                     "CALL nothing(); SELECT 'after' AS tail"],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "id\tname\n3\tplum\ntotal\tnote\n3\tdone\ntail\nafter\n")
        run = subprocess.run(args + ["CALL fails_late()"], capture_output=True, text=True,
                             timeout=120)
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(run.stdout, "first\n1\n")
        self.assertIn("ERROR 1062", run.stderr)


if __name__ == "__main__":
    unittest.main()
