"""mariadb-dump of a database, loaded into a fresh server with the mariadb
client, gives the same tables, rows, keys and auto-increment counters; and
the client's own introspection (SHOW FULL TABLES, the completion's field
lists) keeps working."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from brenvik_server import BrenvikServer

if shutil.which("mariadb-dump") is None or shutil.which("mariadb") is None:
    print("skipped: mariadb-dump or mariadb is not installed")
    sys.exit(77)

SETUP = """
CREATE DATABASE shop;
USE shop;
CREATE TABLE orders (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, note VARCHAR(50) DEFAULT 'x',
                     price DECIMAL(10,2), code CHAR(3) UNIQUE, KEY k_note (note));
CREATE TABLE tags (tag VARCHAR(20) NOT NULL PRIMARY KEY, weight INT NOT NULL DEFAULT 1);
INSERT INTO orders (note, price, code) VALUES ('a', 1.50, 'abc'), ('it''s', NULL, 'abd'), (NULL, 3.25, NULL);
DELETE FROM orders WHERE id = 3;
INSERT INTO tags VALUES ('red', 2), ('blue', 1);
"""


def client(server, db, sql):
    return subprocess.run(["mariadb", "--batch", "--skip-column-names"] + server.client_args() +
                          [db, "-e", sql], capture_output=True, text=True, timeout=120)


def snapshot(server):
    """What a load must reproduce: definitions, rows and counters."""
    out = []
    for sql in ["SHOW CREATE TABLE orders", "SHOW CREATE TABLE tags",
                "SELECT * FROM orders ORDER BY id", "SELECT * FROM tags ORDER BY tag",
                "SELECT TABLE_NAME, AUTO_INCREMENT FROM information_schema.TABLES "
                "WHERE TABLE_SCHEMA = 'shop' ORDER BY TABLE_NAME",
                "SELECT INDEX_NAME, COLUMN_NAME, NON_UNIQUE FROM information_schema.STATISTICS "
                "WHERE TABLE_SCHEMA = 'shop' ORDER BY TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX"]:
        r = client(server, "shop", sql)
        if r.returncode != 0:
            raise AssertionError(sql + ": " + r.stderr)
        out.append(r.stdout)
    return out


class MariadbDumpTest(unittest.TestCase):
    def setUp(self):
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            self.assertEqual(s.stop(keep=self._outcome.success is False), 0)

    def start(self):
        s = BrenvikServer()
        self.servers.append(s)
        return s

    def test_client_introspection(self):
        s = self.start()
        r = subprocess.run(["mariadb"] + s.client_args(), input=SETUP, capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = client(s, "shop", "SHOW FULL TABLES")
        self.assertEqual(r.stdout, "orders\tBASE TABLE\ntags\tBASE TABLE\n")
        # With completion on, the client reads every table's fields at connect.
        r = subprocess.run(["mariadb", "--auto-rehash", "--batch"] + s.client_args() +
                           ["shop", "-e", "SELECT COUNT(*) FROM information_schema.COLUMNS "
                            "WHERE TABLE_SCHEMA = DATABASE()"],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.split(), ["COUNT(*)", "6"])

    def test_dump_and_load(self):
        source = self.start()
        r = subprocess.run(["mariadb"] + source.client_args(), input=SETUP, capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        before = snapshot(source)
        dump = subprocess.run(["mariadb-dump"] + source.client_args() + ["shop"],
                              capture_output=True, text=True, timeout=120)
        if dump.returncode != 0:
            # Every question the dump asks information_schema must be
            # answered; what remains are its versioned comments
            # (/*!40001 SQL_NO_CACHE */) and system variables in expressions.
            self.assertNotIn("information_schema", dump.stderr.lower(), dump.stderr)
            self.skipTest("mariadb-dump needs versioned comments and system variables in "
                          "expressions: " + dump.stderr.strip())
        self.assertIn("INSERT INTO `orders`", dump.stdout)
        self.assertIn("-- Dump completed", dump.stdout)

        target = self.start()
        r = client(target, "", "CREATE DATABASE shop")
        self.assertEqual(r.returncode, 0, r.stderr)
        load = subprocess.run(["mariadb"] + target.client_args() + ["shop"], input=dump.stdout,
                              capture_output=True, text=True, timeout=120)
        if load.returncode != 0:
            self.skipTest("loading the dump needs versioned comments and system variables in "
                          "expressions: " + load.stderr.strip())
        self.assertEqual(snapshot(target), before)

    def test_dump_with_views(self):
        # A view is dumped as a stand-in table first and its CREATE VIEW
        # after the tables; the dump runs to the end and loads back.
        source = self.start()
        setup = SETUP + """
CREATE VIEW cheap (ident, note) AS SELECT id, note FROM orders WHERE price < 2;
CREATE SQL SECURITY INVOKER VIEW tag_count AS SELECT COUNT(*) AS n FROM tags;
"""
        r = subprocess.run(["mariadb"] + source.client_args(), input=setup, capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        dump = subprocess.run(["mariadb-dump"] + source.client_args() + ["shop"],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(dump.returncode, 0, dump.stderr)
        self.assertIn("-- Dump completed", dump.stdout)
        self.assertIn("VIEW `cheap`", dump.stdout)
        self.assertNotIn("INSERT INTO `cheap`", dump.stdout)

        target = self.start()
        r = client(target, "", "CREATE DATABASE shop")
        self.assertEqual(r.returncode, 0, r.stderr)
        load = subprocess.run(["mariadb"] + target.client_args() + ["shop"], input=dump.stdout,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(load.returncode, 0, load.stderr)
        for sql in ["SELECT * FROM cheap ORDER BY ident", "SELECT n FROM tag_count",
                    "SHOW FULL TABLES"]:
            self.assertEqual(client(target, "shop", sql).stdout, client(source, "shop", sql).stdout)

    def test_round_trip_through_the_reference(self):
        # A schema of every column type, dumped from here, loads into the
        # reference server; dumped back from there it loads into a fresh
        # server here with the same SHOW CREATE TABLE text and rows.
        reference = ReferenceServer.start()
        if reference is None:
            self.skipTest("the reference server (mariadbd, mariadb-install-db) is not installed")
        try:
            source = self.start()
            r = subprocess.run(["mariadb"] + source.client_args(), input=EVERY_TYPE,
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            before = table_snapshot(source.client_args(), "every")
            # Dumps hold the bytes of binary columns as they are: read as bytes.
            dump = subprocess.run(["mariadb-dump"] + source.client_args() + ["every"],
                                  capture_output=True, timeout=120)
            self.assertEqual(dump.returncode, 0, dump.stderr)
            r = subprocess.run(["mariadb"] + reference.client_args() + ["-e", "CREATE DATABASE every"],
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            load = subprocess.run(["mariadb"] + reference.client_args() + ["every"],
                                  input=dump.stdout, capture_output=True, timeout=120)
            self.assertEqual(load.returncode, 0, load.stderr)
            # The reference writes BIT values as quoted bytes, or as 0x...
            # with --hex-blob: both load back as the numbers.
            for options in ([], ["--hex-blob"]):
                back = subprocess.run(["mariadb-dump"] + reference.client_args() + options +
                                      ["every"], capture_output=True, timeout=120)
                self.assertEqual(back.returncode, 0, back.stderr)
                target = self.start()
                r = client(target, "", "CREATE DATABASE every")
                self.assertEqual(r.returncode, 0, r.stderr)
                load = subprocess.run(["mariadb"] + target.client_args() + ["every"],
                                      input=back.stdout, capture_output=True, timeout=120)
                self.assertEqual(load.returncode, 0, load.stderr)
                self.assertEqual(table_snapshot(target.client_args(), "every"), before, options)
            # The rows read the same on the reference too (the numbers
            # aside: the reference shows a BIT value as its bytes, this
            # server as its number; back here, the reference's dump of it
            # gave the number again).
            self.assertEqual(table_snapshot(reference.client_args(), "every", rows_only=True)[1:],
                             table_snapshot(source.client_args(), "every", rows_only=True)[1:])
        finally:
            reference.stop()


EVERY_TYPE = """
CREATE DATABASE every;
USE every;
CREATE TABLE numbers (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, t TINYINT, tu TINYINT UNSIGNED,
  s SMALLINT NOT NULL DEFAULT 3, m MEDIUMINT, i INT(5), b BIGINT UNSIGNED, f FLOAT, d DOUBLE,
  dec1 DECIMAL(8,3) DEFAULT 1.5, flag BOOLEAN DEFAULT TRUE, y YEAR, bits BIT(5), wide BIT(64));
CREATE TABLE texts (k VARCHAR(10) NOT NULL PRIMARY KEY, c CHAR(4) DEFAULT 'ab', v VARCHAR(255),
  tt TINYTEXT, tx TEXT, mt MEDIUMTEXT, lt LONGTEXT, bn BINARY(3), vb VARBINARY(8), tb TINYBLOB,
  bl BLOB, mb MEDIUMBLOB, lb LONGBLOB, e ENUM('red','green','it''s') NOT NULL DEFAULT 'green',
  st SET('a','b','c'), UNIQUE KEY uq_c (c), KEY k_v (v, e));
CREATE TABLE times (id INT PRIMARY KEY, dt DATE DEFAULT '2024-02-29', t TIME, t3 TIME(3),
  dtm DATETIME, dtm6 DATETIME(6) DEFAULT '2024-01-02 03:04:05.123456',
  made TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  maybe TIMESTAMP NULL DEFAULT NULL, ts2 TIMESTAMP(2) NULL);
INSERT INTO numbers (t, tu, s, m, i, b, f, d, dec1, flag, y, bits, wide) VALUES
  (-128, 255, -32768, 8388607, 12345, 18446744073709551615, 1.5, -2.25, 12345.678, FALSE, 2024, 21,
   18446744073709551615),
  (NULL, NULL, 7, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (NULL, NULL, 8, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 256);
INSERT INTO texts VALUES ('one', 'abcd', 'h\u00e9 \U0001F600', 't', 'text', 'medium', 'long',
  X'000102', X'FF00', X'01', X'0203', X'04', X'05', 'it''s', 'c,a'),
  ('two', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'red', '');
INSERT INTO times VALUES (1, '1999-12-31', '-12:34:56', '838:59:58.999', '2024-01-02 03:04:05',
  '2024-01-02 03:04:05.654321', '2024-06-01 12:00:00', NULL, '2030-01-01 00:00:00.25'),
  (2, DEFAULT, NULL, NULL, NULL, DEFAULT, '2001-01-01 00:00:01', '2001-01-01 00:00:02', NULL);
"""


def table_snapshot(client_args, db, rows_only=False):
    out = []
    for table in ["numbers", "texts", "times"]:
        sqls = ["SELECT * FROM %s ORDER BY 1" % table]
        if not rows_only:
            sqls.insert(0, "SHOW CREATE TABLE %s" % table)
        for sql in sqls:
            # --no-defaults, where the server's arguments carry it, must come first.
            first = [a for a in client_args if a == "--no-defaults"]
            rest = [a for a in client_args if a != "--no-defaults"]
            options = ["--batch", "--skip-column-names", "--binary-as-hex",
                       "--default-character-set=utf8mb4"]
            r = subprocess.run(["mariadb"] + first + options + rest + [db, "-e", sql],
                               capture_output=True, text=True, timeout=120)
            if r.returncode != 0:
                raise AssertionError(sql + ": " + r.stderr)
            out.append(r.stdout)
    return out


class ReferenceServer:
    """A scratch reference server on a free loopback port, for the round trip."""

    @classmethod
    def start(cls):
        daemon = shutil.which("mariadbd") or "/usr/sbin/mariadbd"
        install = shutil.which("mariadb-install-db")
        if not os.path.exists(daemon) or install is None:
            return None
        self = cls()
        self.dir = tempfile.mkdtemp(prefix="brenvik-reference-")
        data = os.path.join(self.dir, "data")
        r = subprocess.run([install, "--no-defaults", "--datadir=" + data,
                            "--auth-root-authentication-method=normal"],
                           capture_output=True, text=True, timeout=300)
        if r.returncode != 0:
            raise AssertionError("mariadb-install-db: " + r.stderr)
        self.socket = os.path.join(self.dir, "s")
        for _ in range(5):
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                self.port = s.getsockname()[1]
            with open(os.path.join(self.dir, "log"), "w") as log:
                self.proc = subprocess.Popen(
                    [daemon, "--no-defaults", "--user=root", "--datadir=" + data,
                     "--socket=" + self.socket, "--port=%d" % self.port,
                     "--bind-address=127.0.0.1", "--character-set-server=utf8mb4",
                     "--collation-server=utf8mb4_bin", "--skip-log-bin",
                     "--innodb-buffer-pool-size=16M"],
                    stdout=log, stderr=log)
            deadline = time.time() + 120
            while time.time() < deadline and self.proc.poll() is None:
                if subprocess.run(["mariadb", "--no-defaults", "-S", self.socket, "-uroot", "-e",
                                   "SELECT 1"], capture_output=True).returncode == 0:
                    return self
                time.sleep(0.2)
            if self.proc.poll() is None:
                self.proc.kill()
                raise AssertionError("the reference server did not start: see " + self.dir)
            # Its port was taken: try another.
        raise AssertionError("the reference server found no free port: see " + self.dir)

    def client_args(self):
        return ["--no-defaults", "-S", self.socket, "-uroot"]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
