"""What clients send is checked and converted as MySQL clients expect,
through PyMySQL connections of several character sets: text that is not
UTF-8 is refused for text columns (1366) and nothing of the statement is
stored; a latin1 client's text is stored as UTF-8 and its results come back
in latin1; JSON columns take JSON only (4025); the statement filter lets
binary keys, a mariadb-dump --hex-blob file and a replay of the binary log
through; one version text everywhere; TIME keeps its whole range."""

import datetime
import os
import shutil
import struct
import subprocess
import sys
import unittest

from brenvik_server import BrenvikServer

try:
    import pymysql
    import pymysql.constants.CLIENT
except ImportError:
    print("skipped: PyMySQL is not installed")
    sys.exit(77)


def connect(server, charset="utf8mb4", db=None):
    return pymysql.connect(host="127.0.0.1", port=server.port, user="root",
                           password=server.password, charset=charset, database=db,
                           autocommit=True)


def error_of(cur, sql, args=None):
    """(errno, message) of a statement expected to fail, or None."""
    try:
        cur.execute(sql, args)
    except pymysql.MySQLError as e:
        return e.args[0], e.args[1]
    return None


class ClientInputTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = BrenvikServer()

    @classmethod
    def tearDownClass(cls):
        assert cls.server.stop() == 0

    def fresh(self, name, charset="utf8mb4"):
        conn = connect(self.server, charset)
        cur = conn.cursor()
        cur.execute("CREATE DATABASE " + name)
        cur.execute("USE " + name)
        return conn, cur

    def test_text_that_is_not_utf8_is_refused_and_nothing_is_stored(self):
        conn, cur = self.fresh("u8")
        cur.execute("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20), c CHAR(4), tx TEXT, "
                    "b VARBINARY(20), k BINARY(4), bl BLOB)")
        cur.execute("INSERT INTO t (id, s) VALUES (1, 'caf\u00e9')")
        cases = [
            ("INSERT INTO t (id, s) VALUES (4, X'E9')", "'\\xE9'", "s", 1),
            ("INSERT INTO t (id, s) VALUES (5, 0xC328)", "'\\xC3('", "s", 1),
            ("INSERT INTO t (id, c) VALUES (6, X'61E282')", "'\\xE2\\x82'", "c", 1),
            ("INSERT INTO t (id, tx) VALUES (7, X'E08080')", "'\\xE0\\x80\\x80'", "tx", 1),
            ("INSERT INTO t (id, s) VALUES (8, X'EDA080')", "'\\xED\\xA0\\x80'", "s", 1),
            ("INSERT INTO t (id, s) VALUES (9, X'F4908080')", "'\\xF4\\x90\\x80\\x80'", "s", 1),
            ("INSERT INTO t (id, s) VALUES (10, CONCAT('ab', X'E9', 'cd'))", "'\\xE9cd'", "s", 1),
            ("INSERT INTO t (id, s) VALUES (11, X'E90A0D5C277F')", "'\\xE9\\x0A\\x0D\\'\\007F'",
             "s", 1),
            ("INSERT INTO t (id, s) VALUES (12, X'E9E9E9E9E9E9E9')",
             "'\\xE9\\xE9\\xE9\\xE9\\xE9\\xE9...'", "s", 1),
            # A multi-row statement stores none of its rows.
            ("INSERT INTO t (id, s) VALUES (13, 'ok'), (14, X'FF'), (15, 'ok')", "'\\xFF'", "s", 2),
            ("UPDATE t SET s = X'FF' WHERE id = 1", "'\\xFF'", "s", 1),
            ("INSERT INTO t (id, s) SELECT 16, b FROM t WHERE id = 2", "'\\xE9'", "s", 1),
        ]
        cur.execute("INSERT INTO t (id, b, k, bl) VALUES (2, X'E9', X'FF00FF00', X'C328')")
        # Raw bytes sent in a string literal by a utf8mb4 client are refused too.
        self.assertEqual(
            error_of(cur, b"INSERT INTO t (id, s) VALUES (17, 'ab\xe9cd')"),
            (1366, "Incorrect string value: '\\xE9cd' for column `u8`.`t`.`s` at row 1"))
        for sql, shown, column, row in cases:
            with self.subTest(sql=sql):
                self.assertEqual(error_of(cur, sql),
                                 (1366, "Incorrect string value: %s for column `u8`.`t`.`%s` "
                                        "at row %d" % (shown, column, row)))
        cur.execute("SELECT id, s FROM t ORDER BY id")
        self.assertEqual(cur.fetchall(), ((1, "caf\u00e9"), (2, None)))
        # Binary columns keep any bytes; every row reads back in a utf8mb4 client.
        cur.execute("SELECT b, k, bl FROM t WHERE id = 2")
        self.assertEqual(cur.fetchall(), ((b"\xe9", b"\xff\x00\xff\x00", b"\xc3\x28"),))
        # ALTER that makes a binary column text checks the rows it converts.
        self.assertEqual(error_of(cur, "ALTER TABLE t MODIFY b VARCHAR(20)"),
                         (1366, "Incorrect string value: '\\xE9' for column `u8`.`t`.`b` "
                                "at row 2"))
        cur.execute("SELECT b FROM t WHERE id = 2")
        self.assertEqual(cur.fetchall(), ((b"\xe9",),))
        # A routine's text variable is checked as a column of no table is.
        cur.execute("CREATE PROCEDURE p() BEGIN DECLARE v VARCHAR(10); SET v = X'E9'; "
                    "SELECT v; END")
        self.assertEqual(error_of(cur, "CALL p()"),
                         (1366, "Incorrect string value: '\\xE9' for column ``.``.`v` at row 0"))
        conn.close()

    def test_latin1_client_text_is_stored_as_utf8_and_read_back_in_latin1(self):
        conn, cur = self.fresh("l1")
        cur.execute("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20), bl BLOB)")
        lat = connect(self.server, "latin1", "l1")
        lc = lat.cursor()
        lc.execute("SELECT @@character_set_client, @@character_set_connection, "
                   "@@character_set_results, @@collation_connection")
        self.assertEqual(lc.fetchall(), (("latin1", "latin1", "latin1", "latin1_swedish_ci"),))
        # PyMySQL sends b'\xe9' for the é and bytes as they are, in a plain
        # string; cp1252's 0x80 is the euro sign, 0x81 latin1's U+0081.
        lc.execute("INSERT INTO t VALUES (1, 'caf\u00e9 \u20ac', %s)", (b"\xff\xe9",))
        lc.execute(b"INSERT INTO t VALUES (2, 'x\x81y', _binary'\xe9\\\\\\'z')")
        cur.execute("SELECT bl FROM t WHERE id = 2")
        self.assertEqual(cur.fetchall(), ((b"\xe9\\'z",),))
        lc.execute(b"UPDATE t SET bl = '\xfe\x80' WHERE id = 2")
        cur.execute("SELECT id, s, bl FROM t ORDER BY id")
        self.assertEqual(cur.fetchall(), ((1, "caf\u00e9 \u20ac", b"\xff\xe9"),
                                          (2, "x\u0081y", b"\xfe\x80")))
        lc.execute("SELECT s, bl FROM t WHERE id = 1")
        self.assertEqual(lc.fetchall(), (("caf\u00e9 \u20ac", b"\xff\xe9"),))
        self.assertEqual([f.charsetnr for f in lc._result.fields], [8, 63])
        # A character latin1 lacks reads as '?'; a WHERE compares the UTF-8.
        cur.execute("INSERT INTO t (id, s) VALUES (3, 'a \U0001F600 \u0100 \u00e9')")
        lc.execute("SELECT s FROM t WHERE id = 3")
        self.assertEqual(lc.fetchall(), (("a ? ? \u00e9",),))
        lc.execute("SELECT id FROM t WHERE s = 'caf\u00e9 \u20ac'")
        self.assertEqual(lc.fetchall(), ((1,),))
        # SET NAMES on a utf8mb4 connection: the next command speaks latin1.
        cur.execute("SET NAMES latin1")
        cur.execute(b"INSERT INTO t (id, s) VALUES (4, 'na\xefve')")
        cur.execute("SET NAMES utf8mb4")
        cur.execute("SELECT s FROM t WHERE id = 4")
        self.assertEqual(cur.fetchall(), (("na\u00efve",),))
        # Inside one multi-statement query, from the statement after it.
        multi = pymysql.connect(host="127.0.0.1", port=self.server.port, user="root",
                                password=self.server.password, charset="utf8mb4",
                                database="l1", autocommit=True,
                                client_flag=pymysql.constants.CLIENT.MULTI_STATEMENTS)
        mcur = multi.cursor()
        mcur.execute(b"INSERT INTO t (id, s) VALUES (5, 'b\xc3\xa9'); SET NAMES latin1; "
                     b"INSERT INTO t (id, s) VALUES (6, 'b\xe9'); SET NAMES utf8mb4; "
                     b"INSERT INTO t (id, s) VALUES (7, 'b\xc3\xa9')")
        while mcur.nextset():
            pass
        multi.close()
        cur.execute("SELECT s FROM t WHERE id IN (5, 6, 7) ORDER BY id")
        self.assertEqual(cur.fetchall(), (("b\u00e9",),) * 3)
        # character_set_results alone: binary sends the stored UTF-8 bytes.
        cur.execute("SET character_set_results = 'binary'")
        cur.execute("SELECT s FROM t WHERE id = 1")
        self.assertEqual(cur._result.rows[0][0], "caf\u00e9 \u20ac")
        cur.execute("SET character_set_results = NULL")
        cur.execute("SELECT @@character_set_results")
        self.assertEqual(cur.fetchall(), ((None,),))
        cur.execute("SET character_set_results = utf8mb4")
        lat.close()
        conn.close()

    def test_other_character_sets_and_unknown_names(self):
        conn, cur = self.fresh("cs")
        cur.execute("CREATE TABLE t (id INT PRIMARY KEY, s VARCHAR(20))")
        cur.execute("INSERT INTO t VALUES (1, '\u00e9 \U0001F600 z')")
        # utf8 (utf8mb3) has no four-byte characters.
        mb3 = connect(self.server, "utf8", "cs")
        mc = mb3.cursor()
        mc.execute("SELECT @@character_set_client")
        self.assertEqual(mc.fetchall(), (("utf8mb3",),))
        mc.execute("SELECT s FROM t")
        self.assertEqual(mc.fetchall(), (("\u00e9 ? z",),))
        mb3.close()
        # ascii: other characters read as '?'; a byte above 0x7F is no text.
        cur.execute("SET NAMES ascii")
        cur.execute("SELECT s FROM t")
        self.assertEqual(cur.fetchall(), (("? ? z",),))
        self.assertEqual(error_of(cur, b"INSERT INTO t VALUES (2, 'a\xe9')"),
                         (1366, "Incorrect string value: '\\xE9' for column `cs`.`t`.`s` "
                                "at row 1"))
        cur.execute("SET NAMES utf8mb4")
        cases = [
            ("SET character_set_client = 'bogus'", 1115, "Unknown character set: 'bogus'"),
            ("SET NAMES bogus", 1115, "Unknown character set: 'bogus'"),
            ("SET character_set_results = 'utf99'", 1115, "Unknown character set: 'utf99'"),
            ("SET character_set_connection = 'x'", 1115, "Unknown character set: 'x'"),
            ("SET collation_connection = 'bogus_ci'", 1273, "Unknown collation: 'bogus_ci'"),
            ("SET character_set_client = NULL", 1231,
             "Variable 'character_set_client' can't be set to the value of 'NULL'"),
        ]
        for sql, errno, message in cases:
            with self.subTest(sql=sql):
                self.assertEqual(error_of(cur, sql), (errno, message))
        # A refused SET changed nothing: the connection still speaks utf8mb4.
        cur.execute("SELECT @@character_set_client, s FROM t")
        self.assertEqual(cur.fetchall(), (("utf8mb4", "\u00e9 \U0001F600 z"),))
        conn.close()

    def test_json_columns_take_json_only(self):
        conn, cur = self.fresh("js")
        cur.execute("CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, j JSON)")
        good = ["null", " 1 ", '"a"', "true", '{"a":1,"a":2}', "-0", '{"a": [1, 2.5e3, {}]}',
                '"\\u00e9"', "[]"]
        bad = ["{not json", "", "[1,2", "TRUE", "[1,]", "01", '{"a":1} x', "{'a': 1}"]
        for text in good:
            with self.subTest(good=text):
                cur.execute("INSERT INTO t (j) VALUES (%s)", (text,))
        for text in bad:
            with self.subTest(bad=text):
                self.assertEqual(error_of(cur, "INSERT INTO t (j) VALUES (%s)", (text,)),
                                 (4025, "CONSTRAINT `t.j` failed for `js`.`t`"))
        cur.execute("INSERT INTO t (j) VALUES (NULL)")
        self.assertEqual(error_of(cur, "INSERT INTO t (j) VALUES (X'E9')"),
                         (1366, "Incorrect string value: '\\xE9' for column `js`.`t`.`j` "
                                "at row 1"))
        self.assertEqual(error_of(cur, "INSERT INTO t (j) VALUES ('[1]'), ('nope')"),
                         (4025, "CONSTRAINT `t.j` failed for `js`.`t`"))
        self.assertEqual(error_of(cur, "UPDATE t SET j = '{bad' WHERE id = 1"),
                         (4025, "CONSTRAINT `t.j` failed for `js`.`t`"))
        cur.execute("SELECT j FROM t ORDER BY id")
        self.assertEqual([r[0] for r in cur.fetchall()], good + [None])
        conn.close()

    def test_binary_keys_pass_the_filter_through_a_dump_and_a_log_replay(self):
        conn, cur = self.fresh("binkeys")
        cur.execute("CREATE TABLE ids (id BINARY(16) PRIMARY KEY, owner VARCHAR(20), "
                    "raw VARBINARY(64))")
        keys = [bytes(range(i, i + 16)) for i in (0, 16, 240)]
        for n, key in enumerate(keys):
            cur.execute("INSERT INTO ids VALUES (%s, %s, %s)", (key, "o%d" % n, key * 4))
        cur.execute("INSERT INTO ids VALUES (X'00112233445566778899AABBCCDDEEFF', 'hex', "
                    "0x00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF)")
        cur.execute("UPDATE ids SET owner = 'upd' WHERE id = 0x00112233445566778899AABBCCDDEEFF")
        cur.execute("SELECT id, owner, raw FROM ids ORDER BY id")
        want = cur.fetchall()
        self.assertEqual(len(want), 4)
        # The statements that look like what the filter refuses still are.
        self.assertEqual(error_of(cur, "SELECT owner FROM ids WHERE owner = 'x' OR 1 = 1")[0], 1064)
        self.assertEqual(error_of(cur, "SELECT SLEEP(1)")[0], 1064)

        targets = []
        if shutil.which("mariadb-dump") and shutil.which("mariadb"):
            dump = subprocess.run(["mariadb-dump", "--hex-blob"] + self.server.client_args() +
                                  ["binkeys"], capture_output=True, timeout=120)
            self.assertEqual(dump.returncode, 0, dump.stderr)
            self.assertIn(b"0x00112233445566778899AABBCCDDEEFF", dump.stdout)
            other = BrenvikServer()
            try:
                subprocess.run(["mariadb"] + other.client_args() + ["-e", "CREATE DATABASE binkeys"],
                               check=True, timeout=120)
                load = subprocess.run(["mariadb"] + other.client_args() + ["binkeys"],
                                      input=dump.stdout, capture_output=True, timeout=120)
                self.assertEqual(load.returncode, 0, load.stderr)
                oc = connect(other, db="binkeys").cursor()
                oc.execute("SELECT id, owner, raw FROM ids ORDER BY id")
                self.assertEqual(oc.fetchall(), want)
            finally:
                self.assertEqual(other.stop(), 0)

        # The server's own binary log, replayed statement by statement.
        events = []
        log_dir = os.path.join(self.server.dir, "binlog")
        for name in sorted(os.listdir(log_dir)):
            with open(os.path.join(log_dir, name), "rb") as f:
                data = f.read()
            at = 0
            while at + 16 <= len(data):
                _, kind, _, size = struct.unpack_from("<IIII", data, at)
                if kind == 0 and size == 0 and data[at:at + 16] == bytes(16):
                    break
                if kind == 0:
                    events.append(data[at + 16:at + 16 + size])
                at += 16 + size
        replayed = BrenvikServer()
        try:
            rc = connect(replayed).cursor()
            for text in events:
                rc.execute(text)
            rc.execute("SELECT id, owner, raw FROM binkeys.ids ORDER BY id")
            self.assertEqual(rc.fetchall(), want)
        finally:
            self.assertEqual(replayed.stop(), 0)
        conn.close()

    def test_one_version_text(self):
        conn = connect(self.server)
        cur = conn.cursor()
        greeting = conn.get_server_info()
        self.assertEqual(greeting, "5.7.0-brenvik")
        shapes = ["SELECT VERSION()", "SELECT VERSION(), 1", "SELECT 1, VERSION()",
                  "SELECT @@version", "SELECT @@global.version", "SELECT 1, @@version",
                  "SELECT VERSION() AS v", "SELECT LOWER(VERSION())"]
        for sql in shapes:
            with self.subTest(sql=sql):
                cur.execute(sql)
                self.assertIn(greeting, cur.fetchone())
        cur.execute("SHOW VARIABLES LIKE 'version'")
        self.assertEqual(cur.fetchall(), (("version", greeting),))
        conn.close()

    def test_time_keeps_its_whole_range(self):
        conn, cur = self.fresh("tm")
        cur.execute("CREATE TABLE t (id INT PRIMARY KEY, t3 TIME(3), t6 TIME(6))")
        cur.execute("INSERT INTO t VALUES (1, '-838:59:59.999', '838:59:59.999999'), "
                    "(2, '838:59:59.9999', '-838:59:59.999999')")
        cur.execute("SELECT t3, t6 FROM t ORDER BY id")
        span = datetime.timedelta(hours=838, minutes=59, seconds=59)
        self.assertEqual(cur.fetchall(), (
            (-(span + datetime.timedelta(milliseconds=999)),
             span + datetime.timedelta(microseconds=999999)),
            (span + datetime.timedelta(milliseconds=999),
             -(span + datetime.timedelta(microseconds=999999)))))
        self.assertEqual(error_of(cur, "INSERT INTO t (id, t3) VALUES (3, '839:00:00')")[0], 1292)
        conn.close()


if __name__ == "__main__":
    unittest.main()
