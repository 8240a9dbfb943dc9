"""Stored objects keep their meaning through the real clients: prepared
statements resolve names in the database of their PREPARE, tables and views
share one name space (also when two sessions race for a name), a drop whose
file cannot be removed fails and keeps the object, a table's triggers follow
RENAME TABLE and go with DROP TABLE, and mariadb-dump --routines --triggers
--events loads back into a fresh server with every object as it was. Each
kind of object is made, the server restarted, and then used."""

import datetime
import fcntl
import os
import shutil
import subprocess
import sys
import threading
import unittest

from brenvik_server import BrenvikServer

try:
    import pymysql
except ImportError:
    print("skipped: PyMySQL is not installed")
    sys.exit(77)


def connect(server, db=None, user="root", password=None):
    return pymysql.connect(host="127.0.0.1", port=server.port, user=user,
                           password=server.password if password is None else password,
                           database=db, autocommit=True)


def rows(cur, sql):
    cur.execute(sql)
    return [tuple(r) for r in cur.fetchall()]


def error_of(cur, sql):
    """The MySQL error number `sql` answers, or None when it succeeds."""
    try:
        cur.execute(sql)
        cur.fetchall()
        return None
    except pymysql.MySQLError as e:
        return e.args[0]


# Blocking the removal of a file: a directory that is immutable (root) or
# not writable (any other account) keeps its entries.
FS_IOC_GETFLAGS = 0x80086601
FS_IOC_SETFLAGS = 0x40086602
FS_IMMUTABLE_FL = 0x10


def _set_immutable(path, on):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        buf = bytearray(4)
        fcntl.ioctl(fd, FS_IOC_GETFLAGS, buf)
        flags = int.from_bytes(buf, "little")
        flags = flags | FS_IMMUTABLE_FL if on else flags & ~FS_IMMUTABLE_FL
        fcntl.ioctl(fd, FS_IOC_SETFLAGS, flags.to_bytes(4, "little"))
    finally:
        os.close(fd)


class Blocked:
    """While entered, no file of `directory` can be removed."""

    def __init__(self, directory):
        self.directory = directory
        self.immutable = False

    def __enter__(self):
        if os.geteuid() == 0:
            _set_immutable(self.directory, True)
            self.immutable = True
        else:
            os.chmod(self.directory, 0o555)
        probe = os.listdir(self.directory)
        try:
            if probe:
                # A rename inside the directory is refused like a removal.
                p = os.path.join(self.directory, probe[0])
                os.rename(p, p + ".probe")
                os.rename(p + ".probe", p)
                self.__exit__(None, None, None)
                raise unittest.SkipTest("this file system cannot keep a file from removal")
        except OSError:
            pass
        return self

    def __exit__(self, *exc):
        if self.immutable:
            _set_immutable(self.directory, False)
            self.immutable = False
        else:
            os.chmod(self.directory, 0o755)


class StoredObjectsTest(unittest.TestCase):
    def setUp(self):
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            self.assertEqual(s.stop(keep=self._outcome.success is False), 0)

    def start(self):
        s = BrenvikServer()
        self.servers.append(s)
        return s

    def test_prepared_statements_keep_the_database_of_their_prepare(self):
        s = self.start()
        with connect(s) as c, c.cursor() as cur:
            for sql in ["CREATE DATABASE pa", "CREATE DATABASE pb",
                        "CREATE TABLE pa.d (x INT)", "CREATE TABLE pb.d (x INT)",
                        "CREATE TABLE pb.only_b (y INT)",
                        "INSERT INTO pa.d VALUES (1), (2)", "INSERT INTO pb.d VALUES (3)"]:
                cur.execute(sql)
        s.restart()
        with connect(s) as c, c.cursor() as cur:
            cur.execute("USE pa")
            for sql in ["PREPARE del FROM 'DELETE FROM d WHERE x = ?'",
                        "PREPARE sel FROM 'SELECT x FROM d ORDER BY x'",
                        "PREPARE tabs FROM 'SHOW TABLES'",
                        "PREPARE descr FROM 'DESCRIBE d'",
                        "PREPARE cols FROM 'SHOW COLUMNS FROM d'",
                        "PREPARE vars FROM 'SELECT @@autocommit'",
                        "PREPARE cur_db FROM 'SELECT DATABASE()'",
                        "PREPARE go_b FROM 'USE pb'"]:
                cur.execute(sql)
            cur.execute("USE pb")
            cur.execute("SET @x = 1")
            cur.execute("EXECUTE del USING @x")
            self.assertEqual(rows(cur, "SELECT x FROM pa.d"), [(2,)])
            self.assertEqual(rows(cur, "SELECT x FROM pb.d"), [(3,)])
            self.assertEqual(rows(cur, "EXECUTE sel"), [(2,)])
            # SHOW, DESCRIBE and SELECT @@... prepared by name answer at
            # EXECUTE, in the database of their PREPARE, as the reference does.
            cur.execute("EXECUTE tabs")
            self.assertEqual(cur.description[0][0], "Tables_in_pa")
            self.assertEqual([r[0] for r in cur.fetchall()], ["d"])
            self.assertEqual([r[0] for r in rows(cur, "EXECUTE descr")], ["x"])
            self.assertEqual([r[0] for r in rows(cur, "EXECUTE cols")], ["x"])
            self.assertEqual(rows(cur, "EXECUTE vars"), rows(cur, "SELECT @@autocommit"))
            self.assertEqual(rows(cur, "EXECUTE cur_db"), [("pa",)])
            # The session's own database is back after each EXECUTE.
            self.assertEqual(rows(cur, "SELECT DATABASE()"), [("pb",)])
            self.assertEqual(rows(cur, "SELECT y FROM only_b"), [])
            # A prepared USE changes the session's database for good.
            cur.execute("USE pa")
            cur.execute("EXECUTE go_b")
            self.assertEqual(rows(cur, "SELECT DATABASE()"), [("pb",)])
            # Nothing was prepared while no database was chosen: the name
            # stays unresolved whatever is chosen later.
        with connect(s) as c, c.cursor() as cur:
            cur.execute("PREPARE nodb FROM 'SELECT x FROM d'")
            cur.execute("USE pa")
            self.assertEqual(error_of(cur, "EXECUTE nodb"), 1046)
            self.assertEqual(error_of(cur, "PREPARE p FROM 'SHOW TABLES LIKE ?'"), 1295)

    def test_prepared_statement_of_a_limited_account(self):
        s = self.start()
        with connect(s) as c, c.cursor() as cur:
            for sql in ["CREATE DATABASE pa", "CREATE DATABASE pb",
                        "CREATE TABLE pa.d (x INT)", "CREATE TABLE pb.d (x INT)",
                        "INSERT INTO pa.d VALUES (1)", "INSERT INTO pb.d VALUES (2)",
                        "CREATE USER 'lim'@'%' IDENTIFIED BY 'pw'",
                        "GRANT SELECT ON pa.d TO 'lim'@'%'",
                        "GRANT SELECT, DELETE ON pb.d TO 'lim'@'%'"]:
                cur.execute(sql)
        with connect(s, "pa", "lim", "pw") as c, c.cursor() as cur:
            cur.execute("PREPARE sel FROM 'SELECT x FROM d'")
            # The account may delete from pb.d but not from pa.d, where the
            # DELETE resolves: refused at PREPARE.
            self.assertEqual(error_of(cur, "PREPARE del FROM 'DELETE FROM d'"), 1142)
            cur.execute("USE pb")
            # The statement reads pa.d, which the account may read.
            self.assertEqual(rows(cur, "EXECUTE sel"), [(1,)])
            self.assertEqual(error_of(cur, "EXECUTE del"), 1243)
            self.assertEqual(rows(cur, "SELECT x FROM pb.d"), [(2,)])
        with connect(s) as c, c.cursor() as cur:
            cur.execute("REVOKE SELECT ON pa.d FROM 'lim'@'%'")
        with connect(s, "pb", "lim", "pw") as c, c.cursor() as cur:
            self.assertEqual(error_of(cur, "PREPARE p FROM 'SHOW TABLES FROM pa'"), 1044)

    def test_tables_and_views_share_one_name_space(self):
        s = self.start()
        with connect(s) as c, c.cursor() as cur:
            for sql in ["CREATE DATABASE ns", "USE ns", "CREATE TABLE t (a INT)",
                        "CREATE TABLE u (a INT)", "CREATE VIEW v AS SELECT a FROM t"]:
                cur.execute(sql)
        s.restart()
        with connect(s, "ns") as c, c.cursor() as cur:
            for sql in ["CREATE TABLE v (a INT)", "CREATE VIEW t AS SELECT 1 AS a",
                        "RENAME TABLE u TO v", "RENAME TABLE u TO w, t TO V",
                        "ALTER TABLE u RENAME TO v", "ALTER TABLE u ADD COLUMN b INT, RENAME TO v"]:
                self.assertEqual(error_of(cur, sql), 1050, sql)
            # Nothing of the refused statements happened.
            self.assertEqual(rows(cur, "SHOW FULL TABLES"),
                             [("t", "BASE TABLE"), ("u", "BASE TABLE"), ("v", "VIEW")])
            self.assertEqual([r[0] for r in rows(cur, "SHOW COLUMNS FROM u")], ["a"])
            self.assertEqual(error_of(cur, "CREATE TABLE IF NOT EXISTS v (a INT)"), None)
            self.assertEqual(rows(cur, "SELECT a FROM v"), [])

    def test_a_race_for_one_name_gives_it_to_one(self):
        s = self.start()
        with connect(s) as c, c.cursor() as cur:
            cur.execute("CREATE DATABASE race")
            cur.execute("CREATE TABLE race.base (a INT)")
        tries = 60
        statements = [["CREATE TABLE race.x%d (a INT)" % i for i in range(tries)],
                      ["CREATE VIEW race.x%d AS SELECT a FROM race.base" % i
                       for i in range(tries)]]
        answers = [[None] * tries, [None] * tries]
        barrier = threading.Barrier(2)

        def run(side):
            with connect(s) as c, c.cursor() as cur:
                for i, sql in enumerate(statements[side]):
                    barrier.wait()
                    answers[side][i] = error_of(cur, sql)

        threads = [threading.Thread(target=run, args=(k,)) for k in (0, 1)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for i in range(tries):
            self.assertEqual(sorted([answers[0][i] or 0, answers[1][i] or 0]), [0, 1050],
                             "x%d: %r" % (i, (answers[0][i], answers[1][i])))
        s.restart()
        with connect(s, "race") as c, c.cursor() as cur:
            listed = rows(cur, "SHOW FULL TABLES")
            names = [r[0] for r in listed]
            self.assertEqual(len(names), len(set(names)))
            self.assertEqual(len(names), tries + 1)

    def test_a_drop_that_cannot_remove_the_file_keeps_the_object(self):
        s = self.start()
        with connect(s) as c, c.cursor() as cur:
            for sql in ["CREATE DATABASE keep", "USE keep", "CREATE TABLE t (a INT)",
                        "CREATE VIEW v AS SELECT a FROM t",
                        "CREATE PROCEDURE p() SET @p = 1",
                        "CREATE FUNCTION f() RETURNS INT RETURN 1",
                        "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET @n = 1",
                        "CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO SELECT 1"]:
                cur.execute(sql)
        s.restart()
        data = os.path.join(s.dir, "data", "keep")
        cases = [("views", "DROP VIEW v", "SHOW CREATE VIEW v"),
                 ("functions", "DROP PROCEDURE p", "SHOW CREATE PROCEDURE p"),
                 ("functions", "DROP FUNCTION f", "SHOW CREATE FUNCTION f"),
                 ("triggers", "DROP TRIGGER tr", "SHOW CREATE TRIGGER tr"),
                 ("triggers", "DROP TABLE t", "SHOW CREATE TRIGGER tr"),
                 ("events", "DROP EVENT e", "SHOW CREATE EVENT e")]
        with connect(s, "keep") as c, c.cursor() as cur:
            for sub, drop, show in cases:
                with Blocked(os.path.join(data, sub)):
                    self.assertEqual(error_of(cur, drop), 1011, drop)
                self.assertEqual(error_of(cur, show), None, drop)
            self.assertEqual(error_of(cur, "SELECT a FROM t"), None)
        s.restart()
        with connect(s, "keep") as c, c.cursor() as cur:
            for _, drop, show in cases:
                self.assertEqual(error_of(cur, show), None, "after restart: " + drop)
            for _, drop, _ in cases:
                self.assertEqual(error_of(cur, drop), None, drop)
        s.restart()
        with connect(s, "keep") as c, c.cursor() as cur:
            self.assertEqual(error_of(cur, "SHOW CREATE VIEW v"), 1146)
            self.assertEqual(error_of(cur, "SHOW CREATE PROCEDURE p"), 1305)
            self.assertEqual(error_of(cur, "SHOW CREATE FUNCTION f"), 1305)
            self.assertEqual(error_of(cur, "SHOW CREATE TRIGGER tr"), 1360)
            self.assertEqual(error_of(cur, "SHOW CREATE EVENT e"), 1539)

    def test_triggers_follow_their_table(self):
        s = self.start()
        with connect(s) as c, c.cursor() as cur:
            for sql in ["CREATE DATABASE tg", "USE tg", "CREATE TABLE orders (id INT)",
                        "CREATE TABLE log (id INT)",
                        "CREATE TRIGGER orders_ai AFTER INSERT ON orders FOR EACH ROW "
                        "INSERT INTO log VALUES (NEW.id)",
                        "CREATE TRIGGER orders_bd BEFORE DELETE ON orders FOR EACH ROW SET @d = 1",
                        "CREATE TRIGGER log_ai AFTER INSERT ON log FOR EACH ROW SET @l = 1"]:
                cur.execute(sql)
        s.restart()

        def triggers(cur, like=None):
            sql = "SHOW TRIGGERS" + (" LIKE '%s'" % like if like else "")
            return sorted((r[0], r[2]) for r in rows(cur, sql))

        def schema_rows_match(cur, expected):
            # INFORMATION_SCHEMA.TRIGGERS names no trigger on a table it is
            # not on, and no trigger that is gone.
            got = rows(cur, "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE FROM "
                            "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = 'tg'")
            self.assertLessEqual(set(got), set(expected))

        with connect(s, "tg") as c, c.cursor() as cur:
            cur.execute("RENAME TABLE orders TO sales")
            self.assertEqual(triggers(cur), [("log_ai", "log"), ("orders_ai", "sales"),
                                             ("orders_bd", "sales")])
            # A new table of the old name has no triggers.
            cur.execute("CREATE TABLE orders (id INT)")
            self.assertEqual(triggers(cur, "orders"), [])
            self.assertEqual(triggers(cur, "sal%"), [("orders_ai", "sales"),
                                                     ("orders_bd", "sales")])
            # LIKE names tables, not triggers.
            self.assertEqual(triggers(cur, "orders_ai"), [])
            self.assertEqual(sorted(r[0] for r in rows(
                cur, "SHOW TRIGGERS FROM tg WHERE `Table` = 'log'")), ["log_ai"])
            # Swapping names moves each table's triggers with it.
            cur.execute("RENAME TABLE sales TO tmp, log TO sales, tmp TO log")
            self.assertEqual(triggers(cur), [("log_ai", "sales"), ("orders_ai", "log"),
                                             ("orders_bd", "log")])
            cur.execute("ALTER TABLE log RENAME TO sold")
            self.assertEqual(triggers(cur, "sold"), [("orders_ai", "sold"), ("orders_bd", "sold")])
        s.restart()
        with connect(s, "tg") as c, c.cursor() as cur:
            self.assertEqual(triggers(cur), [("log_ai", "sales"), ("orders_ai", "sold"),
                                             ("orders_bd", "sold")])
            schema_rows_match(cur, [("log_ai", "sales"), ("orders_ai", "sold"),
                                    ("orders_bd", "sold")])
            cur.execute("DROP TABLE sold")
            self.assertEqual(triggers(cur), [("log_ai", "sales")])
            schema_rows_match(cur, [("log_ai", "sales")])
            cur.execute("CREATE TABLE sold (id INT)")
            self.assertEqual(triggers(cur, "sold"), [])
        s.restart()
        with connect(s, "tg") as c, c.cursor() as cur:
            self.assertEqual(triggers(cur), [("log_ai", "sales")])
            self.assertEqual(error_of(cur, "SHOW CREATE TRIGGER orders_ai"), 1360)

    def test_definer_clause(self):
        s = self.start()
        with connect(s) as c, c.cursor() as cur:
            for sql in ["CREATE DATABASE df", "CREATE TABLE df.t (a INT)",
                        "CREATE USER 'maker'@'%' IDENTIFIED BY 'pw'",
                        "GRANT ALL ON df.* TO 'maker'@'%'",
                        "CREATE DEFINER = `someone`@`localhost` PROCEDURE df.p() SET @p = 1",
                        "CREATE DEFINER = 'someone'@'localhost' FUNCTION df.f() RETURNS INT "
                        "DETERMINISTIC RETURN 1",
                        "CREATE DEFINER = CURRENT_USER TRIGGER df.tr BEFORE INSERT ON df.t "
                        "FOR EACH ROW SET @a = 1",
                        "CREATE DEFINER = `someone`@`localhost` EVENT df.e ON SCHEDULE EVERY "
                        "1 HOUR DO SELECT 1"]:
                cur.execute(sql)
        s.restart()
        with connect(s, "df") as c, c.cursor() as cur:
            self.assertTrue(rows(cur, "SHOW CREATE PROCEDURE p")[0][2].startswith(
                "CREATE DEFINER=`someone`@`localhost` PROCEDURE `p`()"))
            self.assertTrue(rows(cur, "SHOW CREATE FUNCTION f")[0][2].startswith(
                "CREATE DEFINER=`someone`@`localhost` FUNCTION `f`()"))
            self.assertTrue(rows(cur, "SHOW CREATE TRIGGER tr")[0][2].startswith(
                "CREATE DEFINER=`root`@`%` TRIGGER `tr`"))
            create_event = rows(cur, "SHOW CREATE EVENT e")[0][3]
            self.assertTrue(create_event.startswith(
                "CREATE DEFINER=`someone`@`localhost` EVENT `e` ON SCHEDULE EVERY 1 HOUR STARTS '"))
            self.assertTrue(create_event.endswith(
                "' ON COMPLETION NOT PRESERVE ENABLE DO SELECT 1"))
        # Without SUPER an account names only itself.
        with connect(s, "df", "maker", "pw") as c, c.cursor() as cur:
            for sql in ["CREATE DEFINER = root@'%' PROCEDURE p2() SET @p = 1",
                        "CREATE DEFINER = root@'%' FUNCTION f2() RETURNS INT RETURN 1",
                        "CREATE DEFINER = root@'%' TRIGGER tr2 BEFORE INSERT ON t "
                        "FOR EACH ROW SET @a = 1",
                        "CREATE DEFINER = root@'%' EVENT e2 ON SCHEDULE EVERY 1 DAY DO SELECT 1"]:
                self.assertEqual(error_of(cur, sql), 1227, sql)
            self.assertEqual(
                error_of(cur, "CREATE DEFINER = maker@'%' PROCEDURE p3() SET @p = 1"), None)
            self.assertEqual(error_of(cur, "SHOW CREATE PROCEDURE p2"), 1305)

    @unittest.skipIf(shutil.which("mariadb-dump") is None or shutil.which("mariadb") is None,
                     "mariadb-dump or mariadb is not installed")
    def test_dump_keeps_every_object(self):
        setup = """
CREATE DATABASE shop;
USE shop;
CREATE TABLE orders (id INT NOT NULL PRIMARY KEY, qty INT, note VARCHAR(20));
CREATE TABLE audit (id INT, what VARCHAR(20));
INSERT INTO orders VALUES (1, 5, 'a'), (2, 50, 'b');
CREATE VIEW big AS SELECT id, qty FROM orders WHERE qty > 10;
DELIMITER //
CREATE PROCEDURE add_order(IN p_id INT, IN p_qty INT)
  COMMENT 'adds one'
BEGIN
  INSERT INTO orders (id, qty) VALUES (p_id, p_qty);
END //
CREATE FUNCTION twice(x INT) RETURNS INT DETERMINISTIC RETURN x * 2 //
CREATE TRIGGER orders_ai AFTER INSERT ON orders FOR EACH ROW INSERT INTO audit VALUES (NEW.id, 'insert') //
CREATE EVENT nightly ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01 00:00:00' ON COMPLETION PRESERVE DISABLE COMMENT 'it''s late' DO DELETE FROM audit //
DELIMITER ;
"""
        shows = ["SHOW CREATE TABLE orders", "SHOW CREATE TABLE audit", "SHOW CREATE VIEW big",
                 "SHOW CREATE PROCEDURE add_order", "SHOW CREATE FUNCTION twice",
                 "SHOW CREATE TRIGGER orders_ai", "SHOW CREATE EVENT nightly",
                 "SHOW TRIGGERS", "SHOW FULL TABLES", "SELECT * FROM orders ORDER BY id"]

        def snapshot(server):
            out = {}
            with connect(server, "shop") as c, c.cursor() as cur:
                for sql in shows:
                    got = rows(cur, sql)
                    if sql.startswith("SHOW CREATE TRIGGER"):
                        got = [r[:6] for r in got]  # without its creation time
                    if sql == "SHOW TRIGGERS":
                        got = [r[:5] + r[6:] for r in got]
                    out[sql] = got
            return out

        source = self.start()
        r = subprocess.run(["mariadb"] + source.client_args(), input=setup, capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        source.restart()
        # mariadb-dump finds a table's triggers in INFORMATION_SCHEMA.TRIGGERS:
        # the triggers are compared whenever that table lists them.
        with connect(source, "shop") as c, c.cursor() as cur:
            if not rows(cur, "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS"):
                shows = [q for q in shows if "TRIGGER" not in q]
        before = snapshot(source)
        dump = subprocess.run(["mariadb-dump"] + source.client_args() +
                              ["--routines", "--triggers", "--events", "--databases", "shop"],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(dump.returncode, 0, dump.stderr)
        pieces = ["EVENT `nightly`", "PROCEDURE `add_order`", "FUNCTION `twice`", "VIEW `big`"]
        if "SHOW TRIGGERS" in shows:
            pieces.append("TRIGGER `orders_ai`")
        for piece in pieces:
            self.assertIn(piece, dump.stdout)

        target = self.start()
        load = subprocess.run(["mariadb"] + target.client_args(), input=dump.stdout,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(load.returncode, 0, load.stderr)
        target.restart()
        after = snapshot(target)
        for sql in shows:
            self.assertEqual(after[sql], before[sql], sql)
        # The loaded objects work.
        with connect(target, "shop") as c, c.cursor() as cur:
            self.assertEqual(rows(cur, "SELECT twice(21)"), [(42,)])
            cur.execute("CALL add_order(3, 30)")
            self.assertEqual(rows(cur, "SELECT id FROM big ORDER BY id"), [(2,), (3,)])

    def test_show_events_sends_times_and_texts_as_drivers_read_them(self):
        s = self.start()
        with connect(s) as c, c.cursor() as cur:
            for sql in ["CREATE DATABASE ev", "USE ev",
                        "CREATE EVENT e1 ON SCHEDULE EVERY 2 HOUR STARTS '2030-01-01 10:00:00' "
                        "ENDS '2031-01-01 00:00:00' DISABLE DO SELECT 1",
                        "CREATE EVENT e2 ON SCHEDULE AT '2031-05-06 07:08:09' "
                        "ON COMPLETION PRESERVE DISABLE DO SELECT 1"]:
                cur.execute(sql)
            got = rows(cur, "SHOW EVENTS")
            names = [d[0] for d in cur.description]
            # DATETIME for the times, LONGLONG for the originator; the rest
            # are strings, none bytes.
            self.assertEqual([d[1] for d in cur.description],
                             [253] * 5 + [12, 253, 253, 12, 12, 253, 8, 253, 253, 253])
            self.assertEqual(names[5], "Execute at")
            server_id = rows(cur, "SELECT @@server_id")[0][0]
            self.assertEqual(got[0][:12], ("ev", "e1", "root@%", "SYSTEM", "RECURRING", None, "2",
                                           "HOUR", datetime.datetime(2030, 1, 1, 10, 0),
                                           datetime.datetime(2031, 1, 1, 0, 0), "DISABLED",
                                           int(server_id)))
            self.assertEqual(got[1][4:12], ("ONE TIME", datetime.datetime(2031, 5, 6, 7, 8, 9),
                                            None, None, None, None, "DISABLED", int(server_id)))
            for row in got + rows(cur, "SHOW CREATE EVENT e1"):
                self.assertFalse(any(isinstance(v, bytes) for v in row), row)

    def test_a_drop_database_and_a_definition_in_it_happen_in_one_order(self):
        s = self.start()
        rounds = 30
        kinds = [("CREATE PROCEDURE {db}.p() SET @p = 1", (1049,)),
                 ("CREATE FUNCTION {db}.f() RETURNS INT RETURN 1", (1049,)),
                 ("CREATE EVENT {db}.e ON SCHEDULE EVERY 1 DAY DO SELECT 1", (1049,)),
                 # The table goes with the database: the trigger finds none.
                 ("CREATE TRIGGER {db}.tr BEFORE INSERT ON {db}.t FOR EACH ROW SET @a = 1",
                  (1049, 1146)),
                 ("CREATE VIEW {db}.v AS SELECT 1 AS a", (1049,))]
        names = []
        barrier = threading.Barrier(2)
        with connect(s) as setup, setup.cursor() as scur, \
                connect(s) as definer, definer.cursor() as dcur, \
                connect(s) as dropper, dropper.cursor() as rcur:
            for k, (definition, refusals) in enumerate(kinds):
                for i in range(rounds):
                    db = "rd%d_%d" % (k, i)
                    names.append(db)
                    scur.execute("CREATE DATABASE " + db)
                    scur.execute("CREATE TABLE %s.t (a INT)" % db)
                    answers = {}

                    def define():
                        barrier.wait()
                        answers["define"] = error_of(dcur, definition.format(db=db))

                    t = threading.Thread(target=define)
                    t.start()
                    barrier.wait()
                    answers["drop"] = error_of(rcur, "DROP DATABASE " + db)
                    t.join()
                    self.assertIsNone(answers["drop"], db)
                    self.assertIn(answers["define"], (None,) + refusals, db)
                    self.assertFalse(os.path.exists(os.path.join(s.dir, "data", db)), db)

        def nothing_left(cur):
            listed = [r[0] for r in rows(cur, "SHOW DATABASES")]
            self.assertEqual([n for n in listed if n.startswith("rd")], [])
            for sql in ["SELECT ROUTINE_SCHEMA FROM information_schema.ROUTINES",
                        "SELECT EVENT_SCHEMA FROM information_schema.EVENTS",
                        "SELECT TRIGGER_SCHEMA FROM information_schema.TRIGGERS",
                        "SELECT TABLE_SCHEMA FROM information_schema.TABLES"]:
                self.assertEqual([r for r in rows(cur, sql) if r[0].startswith("rd")], [], sql)
            leftover = [d for d in os.listdir(os.path.join(s.dir, "data")) if "rd" in d]
            self.assertEqual(leftover, [])

        with connect(s) as c, c.cursor() as cur:
            nothing_left(cur)
        s.restart()
        with connect(s) as c, c.cursor() as cur:
            nothing_left(cur)
            # Every name is free again, and a new database of it is empty.
            for db in names[::rounds]:
                self.assertEqual(error_of(cur, "CREATE DATABASE " + db), None, db)
                self.assertEqual(rows(cur, "SHOW FULL TABLES FROM " + db), [], db)
                self.assertEqual(rows(cur, "SHOW PROCEDURE STATUS WHERE Db = '%s'" % db), [])
                self.assertEqual(rows(cur, "SHOW FUNCTION STATUS WHERE Db = '%s'" % db), [])
                self.assertEqual(rows(cur, "SHOW EVENTS FROM " + db), [])

    @unittest.skipIf(shutil.which("mariadb-dump") is None or shutil.which("mariadb") is None,
                     "mariadb-dump or mariadb is not installed")
    def test_whole_server_dump_round_trips(self):
        # Databases sorting before and after mysql, each with every kind of
        # object; views of views, also across databases.
        setup = """
CREATE DATABASE aa;
CREATE DATABASE lib;
CREATE DATABASE shop;
CREATE DATABASE zz;
CREATE TABLE zz.base (id INT NOT NULL PRIMARY KEY, v VARCHAR(10));
INSERT INTO zz.base VALUES (1, 'one'), (2, 'two'), (3, NULL);
CREATE VIEW zz.v1 AS SELECT id, v FROM zz.base WHERE id > 1;
CREATE VIEW zz.v2 AS SELECT id FROM zz.v1;
CREATE TABLE aa.t (a INT);
INSERT INTO aa.t VALUES (10), (20);
CREATE VIEW aa.across AS SELECT id FROM zz.v2;
CREATE TABLE lib.log (what VARCHAR(20));
CREATE TABLE shop.orders (id INT NOT NULL PRIMARY KEY, qty INT);
INSERT INTO shop.orders VALUES (1, 5), (2, 50);
DELIMITER //
CREATE PROCEDURE aa.p(IN x INT) BEGIN INSERT INTO aa.t VALUES (x); END //
CREATE FUNCTION lib.twice(x INT) RETURNS INT DETERMINISTIC RETURN x * 2 //
CREATE TRIGGER shop.orders_ai AFTER INSERT ON shop.orders FOR EACH ROW INSERT INTO lib.log VALUES ('order') //
CREATE TRIGGER aa.t_bi BEFORE INSERT ON aa.t FOR EACH ROW SET @seen = 1 //
CREATE EVENT zz.nightly ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01 00:00:00' DISABLE DO DELETE FROM zz.base //
CREATE EVENT aa.once ON SCHEDULE AT '2031-01-01 00:00:00' ON COMPLETION PRESERVE DISABLE DO SELECT 1 //
DELIMITER ;
"""
        dbs = ["aa", "lib", "shop", "zz"]

        def snapshot(server):
            out = {}
            with connect(server) as c, c.cursor() as cur:
                out["databases"] = rows(cur, "SHOW DATABASES")
                for db in dbs:
                    cur.execute("USE " + db)
                    tables = rows(cur, "SHOW FULL TABLES")
                    out[db + " tables"] = tables
                    for name, kind in tables:
                        if kind == "VIEW":
                            out[db + " view " + name] = rows(cur, "SHOW CREATE VIEW " + name)[0][1]
                        else:
                            out[db + " table " + name] = rows(cur, "SHOW CREATE TABLE " + name)
                        out[db + " rows " + name] = sorted(rows(cur, "SELECT * FROM " + name),
                                                           key=repr)
                    out[db + " routines"] = [
                        rows(cur, "SHOW CREATE %s %s" % (r[2], r[1]))[0][2]
                        for r in rows(cur, "SHOW PROCEDURE STATUS WHERE Db = '%s'" % db) +
                        rows(cur, "SHOW FUNCTION STATUS WHERE Db = '%s'" % db)]
                    out[db + " triggers"] = [r[:5] for r in rows(cur, "SHOW TRIGGERS")]
                    out[db + " events"] = [rows(cur, "SHOW CREATE EVENT " + r[1])[0][3]
                                           for r in rows(cur, "SHOW EVENTS")]
            return out

        source = self.start()
        r = subprocess.run(["mariadb"] + source.client_args(), input=setup, capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        before = snapshot(source)
        # Every kind is there to be compared.
        self.assertEqual(before["zz rows v2"], [(2,), (3,)])
        self.assertEqual(before["aa rows across"], [(2,), (3,)])
        self.assertEqual(len(before["aa routines"]) + len(before["lib routines"]), 2)
        self.assertEqual(len(before["aa triggers"]) + len(before["shop triggers"]), 2)
        self.assertEqual(len(before["aa events"]) + len(before["zz events"]), 2)
        self.assertNotIn(("mysql",), before["databases"])

        dump = subprocess.run(["mariadb-dump"] + source.client_args() +
                              ["--all-databases", "--routines", "--triggers", "--events"],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(dump.returncode, 0, dump.stderr)
        self.assertIn("-- Dump completed", dump.stdout)
        target = self.start()
        load = subprocess.run(["mariadb"] + target.client_args(), input=dump.stdout,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(load.returncode, 0, load.stderr)
        target.restart()
        after = snapshot(target)
        for key in before:
            self.assertEqual(after[key], before[key], key)
        # The loaded objects work, views of views answer rows, not stand-ins.
        with connect(target, "aa") as c, c.cursor() as cur:
            self.assertEqual(rows(cur, "SELECT lib.twice(21)"), [(42,)])
            cur.execute("CALL p(30)")
            self.assertEqual(rows(cur, "SELECT a FROM t ORDER BY a"), [(10,), (20,), (30,)])
            cur.execute("INSERT INTO shop.orders VALUES (3, 1)")
            self.assertEqual(rows(cur, "SELECT id FROM across ORDER BY id"), [(2,), (3,)])

        # What a dump of another server writes for its mysql database loads
        # and changes nothing.
        mysql_part = ("CREATE DATABASE /*!32312 IF NOT EXISTS*/ `mysql` /*!40100 DEFAULT "
                      "CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci */;\nUSE `mysql`;\n"
                      "SELECT DATABASE();\n")
        load = subprocess.run(["mariadb", "--batch", "--skip-column-names"] + target.client_args(),
                              input=mysql_part, capture_output=True, text=True, timeout=120)
        self.assertEqual((load.returncode, load.stdout), (0, "mysql\n"), load.stderr)
        with connect(target) as c, c.cursor() as cur:
            self.assertEqual(rows(cur, "SHOW DATABASES"), before["databases"])
            self.assertEqual(rows(cur, "SHOW TABLES FROM mysql"), [])
            self.assertEqual(error_of(cur, "CREATE DATABASE mysql"), 1007)


if __name__ == "__main__":
    unittest.main()
