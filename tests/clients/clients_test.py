#!/usr/bin/env python3
"""What stock clients see: typed result columns, status flags, system
variables and a mariadb-dump file that loads.

Usage: clients_test.py <brenvik binary> <dump fixture>

Starts the server in a temporary directory on a free loopback port and talks
to it through PyMySQL, MySQLdb, SQLAlchemy and the mariadb command-line
client. A part whose client is not installed is skipped, and then the whole
test exits 77 (skipped, naming the missing clients) unless a check failed:
scripts/setup.sh installs every one of them, so a missing client is a fault
of the machine that CI must not pass over.
"""
import datetime
import decimal
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
PASSWORD = "vemq"
failures = []
ran = []
missing = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, binary):
        self.dir = tempfile.mkdtemp(prefix="brenvik-clients-")
        # A free port can be taken by another program before the server binds
        # it; such a launch is retried on another port.
        for _ in range(5):
            if self.launch(binary):
                return
        raise SystemExit("server found no free port; see " + self.dir)

    def launch(self, binary):
        self.port = free_port()
        with open(os.path.join(self.dir, "config.ini"), "w") as f:
            f.write("[server]\nbind_address = 127.0.0.1\nport = %d\ndata_dir = %s\n"
                    "[binlog]\nlog_dir = %s\n"
                    % (self.port, os.path.join(self.dir, "data"), os.path.join(self.dir, "binlog")))
        path = os.path.join(self.dir, "server.log")
        self.log = open(path, "w")
        self.proc = subprocess.Popen([binary], cwd=self.dir, stdout=self.log, stderr=self.log)
        deadline = time.time() + 60
        while time.time() < deadline:
            # The server's own line: another program on the port is never
            # taken for it.
            with open(path) as f:
                text = f.read()
            if "Server started successfully" in text:
                return True
            if self.proc.poll() is not None:
                self.log.close()
                if "failed to listen" in text or "failed to listen" in open(path).read():
                    return False
                raise SystemExit("server ended at start-up; see " + self.dir)
            time.sleep(0.1)
        raise SystemExit("server did not start; see " + self.dir)

    def stop(self):
        self.proc.terminate()
        code = self.proc.wait(timeout=60)
        self.log.close()
        check(code == 0, "server exit status %s" % code)
        if not failures:
            shutil.rmtree(self.dir, ignore_errors=True)
        else:
            print("kept the server's directory:", self.dir)


TYPES_TABLE = """CREATE TABLE typed (
  id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, big BIGINT UNSIGNED, small TINYINT,
  ratio DOUBLE, price DECIMAL(8,2), born DATE, seen DATETIME, name VARCHAR(40),
  raw VARBINARY(16), body BLOB, note TEXT, flag BOOLEAN)"""
TYPES_ROW = ("(big, small, ratio, price, born, seen, name, raw, body, note, flag) VALUES "
             "(18446744073709551615, -5, 2.5, 10.25, '2024-02-29', '2024-01-02 03:04:05', "
             "'h\u00e9 \U0001F600', %s, %s, 'text', 0)")
RAW = b"\xff\x00\x80"
BODY = b"\x01\x02\xfe"


def check_typed_row(row, client):
    expect = [(int, 1), (int, 18446744073709551615), (int, -5), (float, 2.5),
              (decimal.Decimal, decimal.Decimal("10.25")), (datetime.date, datetime.date(2024, 2, 29)),
              (datetime.datetime, datetime.datetime(2024, 1, 2, 3, 4, 5)),
              (str, "h\u00e9 \U0001F600"), (bytes, RAW), (bytes, BODY), (str, "text"), (int, 0)]
    check(len(row) == len(expect), "%s: row width %d" % (client, len(row)))
    for i, ((kind, value), got) in enumerate(zip(expect, row)):
        check(type(got) is kind, "%s: column %d is %r, not %s" % (client, i, got, kind.__name__))
        check(got == value, "%s: column %d reads %r, not %r" % (client, i, got, value))


def exact_decimal_checks(cur, client):
    """DECIMAL values reach the driver as Decimal with every digit, as
    parameters and as results of columns, literals, arithmetic and SUM/AVG."""
    D = decimal.Decimal
    decimal.getcontext().prec = 100  # the expected values are computed exactly too
    cur.execute("CREATE TABLE money (id INT PRIMARY KEY, c30 DECIMAL(30,2), d6 DECIMAL(20,6), "
                "w DECIMAL(65,30))")
    big = D("1234567890123456789012.34")
    wide = D("12345678901234567890123456789012345.123456789012345678901234567890")
    cur.execute("INSERT INTO money VALUES (%s, %s, %s, %s)", (1, big, "12345678901234.567890", wide))
    cur.execute("INSERT INTO money VALUES (2, -0.05, 0.000001, -0.000000000000000000000000000001)")
    cur.execute("SELECT c30, d6, w FROM money WHERE id = 1")
    row = cur.fetchone()
    check(row == (big, D("12345678901234.567890"), wide) and all(type(v) is D for v in row),
          "%s: DECIMAL cells read %r" % (client, row))
    check(str(row[1]) == "12345678901234.567890", "%s: DECIMAL(20,6) text %s" % (client, row[1]))
    cur.execute("UPDATE money SET c30 = c30 + 1 WHERE c30 = %s", (big,))
    check(cur.rowcount == 1, "%s: UPDATE by an exact DECIMAL changed %d rows" % (client, cur.rowcount))
    cur.execute("SELECT c30, c30 * 3, c30 / 3, w - 1, 0.1 + 0.2, 0.20 * 3 FROM money WHERE id = 1")
    row = cur.fetchone()
    expect = (big + 1, (big + 1) * 3, D("411522630041152263004.446667"), wide - 1, D("0.3"), D("0.60"))
    check(row == expect and [str(v) for v in row[-2:]] == ["0.3", "0.60"] and
          all(type(v) is D for v in row), "%s: DECIMAL arithmetic %r" % (client, row))
    cur.execute("SELECT SUM(c30), AVG(d6), SUM(w) FROM money")
    row = cur.fetchone()
    expect = (big + 1 - D("0.05"), D("6172839450617.2839455000"),
              wide - D("0.000000000000000000000000000001"))
    check(row == expect and str(row[1]) == "6172839450617.2839455000",
          "%s: SUM and AVG of DECIMAL %r" % (client, row))


def dbapi_checks(module, connect, client):
    conn = connect()
    cur = conn.cursor()
    cur.execute("CREATE DATABASE IF NOT EXISTS " + client)
    cur.execute("USE " + client)
    cur.execute(TYPES_TABLE)
    cur.execute("INSERT INTO typed " + TYPES_ROW, (RAW, BODY))
    conn.commit()
    cur.execute("SELECT * FROM typed")
    check_typed_row(cur.fetchone(), client)
    exact_decimal_checks(cur, client)
    # Expressions are announced by their declarations, before any row.
    cur.execute("SELECT id + 1, ratio / 2, CONCAT(name, '!'), @@max_connections FROM typed")
    row = cur.fetchone()
    check([type(v) for v in row] == [int, float, str, int], "%s: expression types %r" % (client, row))
    # Variables by their value when the statement starts, a stored function
    # by its RETURNS type, NOW(3) with its fraction; a variable set to a
    # text part-way keeps its announced type and reads converted.
    cur.execute("SET @n = 5")
    cur.execute("SET @s = 'word'")
    cur.execute("CREATE FUNCTION dec3(x INT) RETURNS DECIMAL(8,3) DETERMINISTIC RETURN x")
    cur.execute("CREATE FUNCTION setn() RETURNS INT DETERMINISTIC BEGIN SET @n = 'text'; RETURN 1; END")
    cur.execute("SELECT @n + 1, @s, dec3(id), dec3(id) + 1, NOW(3), '1' + '2' FROM typed")
    row = cur.fetchone()
    check(row[:4] == (6, "word", decimal.Decimal("1.000"), decimal.Decimal("2.000")) and
          type(row[4]) is datetime.datetime and row[5] == 3.0 and type(row[5]) is float,
          "%s: variables, functions and built-ins %r" % (client, row))
    cur.execute("SELECT @n, setn() FROM typed UNION ALL SELECT @n, setn() FROM typed")
    check(cur.fetchall() == ((5, 1), (0, 1)), "%s: a variable set part-way" % client)
    # MIN and MAX keep their column's type; SUM and AVG of a temporal
    # column are DECIMALs of the number it reads as.
    cur.execute("SELECT MIN(born), MAX(seen), MAX(id), SUM(born), AVG(seen) FROM typed")
    row = cur.fetchone()
    check(row == (datetime.date(2024, 2, 29), datetime.datetime(2024, 1, 2, 3, 4, 5), 1,
                  decimal.Decimal("20240229"), decimal.Decimal("20240102030405.0000")),
          "%s: aggregates of typed columns %r" % (client, row))
    # A UNION's columns take the type of all its arms: an integer arm and a
    # text arm make a text column, an integer and a DECIMAL a DECIMAL; a
    # string literal's column is named by its text.
    cur.execute("SELECT id FROM typed UNION ALL SELECT 'abc'")
    check(sorted(cur.fetchall()) == [("1",), ("abc",)], "%s: INT UNION text" % client)
    cur.execute("SELECT id FROM typed UNION SELECT 2.50")
    check(sorted(cur.fetchall()) == [(decimal.Decimal("1.00"),), (decimal.Decimal("2.50"),)],
          "%s: INT UNION DECIMAL" % client)
    # BIT(n) reads as its bytes, big endian, in (n + 7) / 8 of them: the
    # column and MIN/MAX of it.
    cur.execute("CREATE TABLE bits (id INT PRIMARY KEY, b5 BIT(5), b12 BIT(12), b64 BIT(64))")
    cur.execute("INSERT INTO bits VALUES (1, 21, 300, 18446744073709551615), (2, 0, 1, NULL)")
    cur.execute("SELECT b5, b12, b64 FROM bits ORDER BY id")
    check(cur.fetchall() == ((b"\x15", b"\x01,", b"\xff" * 8), (b"\x00", b"\x00\x01", None)),
          "%s: BIT cells" % client)
    check([d[1] for d in cur.description] == [16, 16, 16], "%s: BIT types %r" % (client, cur.description))
    cur.execute("SELECT MAX(b5), MIN(b12) FROM bits")
    check(cur.fetchall() == ((b"\x15", b"\x00\x01"),), "%s: MAX/MIN of BIT" % client)
    cur.execute("SELECT id FROM bits WHERE b5 = 21")
    check(cur.fetchall() == ((1,),), "%s: BIT compared as its number" % client)
    # A text arm with a binary arm makes a binary column: its cells read
    # as bytes, whatever they hold.
    cur.execute("CREATE TABLE vb (vc VARCHAR(10), bn VARBINARY(10))")
    cur.execute("INSERT INTO vb VALUES ('abc', X'FF00')")
    cur.execute("SELECT vc FROM vb UNION ALL SELECT bn FROM vb")
    check(sorted(cur.fetchall()) == [(b"abc",), (b"\xff\x00",)], "%s: VARCHAR UNION VARBINARY" % client)
    cur.execute("SELECT 'x', 'it''s'")
    check([d[0] for d in cur.description] == ["x", "it's"],
          "%s: string literal column names %r" % (client, cur.description))
    cur.fetchall()
    # Status flags: autocommit and the open transaction.
    conn.autocommit(True)
    check(conn.get_autocommit() is True, "%s: autocommit on" % client)
    conn.autocommit(False)
    check(conn.get_autocommit() is False, "%s: autocommit off" % client)
    cur.execute("SELECT 1")
    cur.fetchall()
    check(conn.get_autocommit() is False, "%s: autocommit still off after a select" % client)
    conn.rollback()
    conn.autocommit(True)
    # A note after the last statement is no statement, also without the
    # client's multi-statement option.
    cur.execute("SELECT 7 -- a note")
    check(cur.fetchall() == ((7,),), "%s: trailing comment" % client)
    cur.execute("SELECT 8; -- a note")
    check(cur.fetchall() == ((8,),), "%s: comment-only piece" % client)
    try:
        cur.execute("-- only a note")
        check(False, "%s: a comment-only query is an empty query" % client)
    except module.Error as e:
        check(e.args[0] == 1065, "%s: comment-only query answers %r" % (client, e.args))
    try:
        cur.execute("SELECT @@no_such_variable")
        check(False, "%s: unknown variable answered" % client)
    except module.Error as e:
        check(e.args[0] == 1193, "%s: unknown variable answers %r" % (client, e.args))
    cur.execute("SELECT CURRENT_USER(), USER()")
    check(cur.fetchone() == ("root@%", "root@127.0.0.1"), "%s: CURRENT_USER and USER" % client)
    conn.close()
    ran.append(client)


def pymysql_checks(port):
    try:
        import pymysql
    except ImportError:
        print("skip: PyMySQL is not installed")
        missing.append("PyMySQL")
        return
    dbapi_checks(pymysql, lambda: pymysql.connect(host="127.0.0.1", port=port, user="root",
                                                  password=PASSWORD, charset="utf8mb4"), "pymysql")
    # The binary protocol has no client here; PyMySQL's server_status shows
    # the flags of the last OK or EOF.
    conn = pymysql.connect(host="127.0.0.1", port=port, user="root", password=PASSWORD,
                           autocommit=True)
    check(conn.server_status & 0x2, "pymysql: SERVER_STATUS_AUTOCOMMIT")
    conn.begin()
    check(conn.server_status & 0x1, "pymysql: SERVER_STATUS_IN_TRANS after BEGIN")
    conn.commit()
    check(not conn.server_status & 0x1, "pymysql: no SERVER_STATUS_IN_TRANS after COMMIT")
    conn.close()


def shown_as_variable(value):
    """SHOW VARIABLES shows booleans as ON/OFF where @@name reads 1/0."""
    return {"1": "ON", "0": "OFF"}.get(value, value)


def pymysql_variables_and_text(port):
    try:
        import pymysql
    except ImportError:
        return
    conn = pymysql.connect(host="127.0.0.1", port=port, user="root", password=PASSWORD,
                           charset="utf8mb4", autocommit=True)
    cur = conn.cursor()
    # The greeting announces the collation text is compared by.
    check(conn.server_language == 46, "pymysql: greeting collation %r" % conn.server_language)
    # One table of variables: each name SHOW VARIABLES lists reads the same
    # through @@name, session and global, and the names @@ reads are listed.
    for scope, prefix in (("SESSION", "@@"), ("GLOBAL", "@@global.")):
        cur.execute("SHOW %s VARIABLES" % scope)
        listed = dict(cur.fetchall())
        check(len(listed) > 50, "pymysql: SHOW %s VARIABLES lists %d" % (scope, len(listed)))
        for name, value in listed.items():
            cur.execute("SELECT %s%s" % (prefix, name))
            got = cur.fetchone()[0]
            got = "" if got is None else str(got)
            check(value in (got, shown_as_variable(got)),
                  "pymysql: %s%s reads %r, SHOW %s VARIABLES %r" % (prefix, name, got, scope, value))
    for name in ("default_storage_engine", "protocol_version", "sql_mode", "version",
                 "character_set_client", "collation_connection", "autocommit", "time_zone",
                 "max_allowed_packet", "lower_case_table_names", "transaction_isolation"):
        cur.execute("SHOW VARIABLES LIKE %s", (name,))
        check(len(cur.fetchall()) == 1, "pymysql: SHOW VARIABLES lists " + name)
    cur.execute("SET SESSION sql_mode = 'STRICT_ALL_TABLES'")
    cur.execute("SELECT @@sql_mode")
    mode = cur.fetchone()[0]
    cur.execute("SHOW VARIABLES LIKE 'sql_mode'")
    check(mode == "STRICT_ALL_TABLES" and cur.fetchone()[1] == mode,
          "pymysql: SET sql_mode reads back both ways")

    # Text is announced as utf8mb4 (collation 46), bytes as binary (63).
    cur.execute("CREATE DATABASE chars")
    cur.execute("USE chars")
    cur.execute("CREATE TABLE t (s VARCHAR(20), b VARBINARY(8))")
    cur.execute("INSERT INTO t VALUES (%s, %s)", ("\U0001F600 \u00e9", b"\xf0\x9f"))
    cur.execute("SELECT s, b, CONCAT(s, '!') FROM t")
    row = cur.fetchone()
    check(row == ("\U0001F600 \u00e9", b"\xf0\x9f", "\U0001F600 \u00e9!"),
          "pymysql: four-byte text reads %r" % (row,))
    charsets = [f.charsetnr for f in cur._result.fields]
    check(charsets == [46, 63, 46], "pymysql: column character sets %r" % charsets)
    cur.execute("SET NAMES utf8mb4")
    cur.execute("SELECT @@character_set_client, @@character_set_results, @@collation_connection")
    check(cur.fetchone() == ("utf8mb4", "utf8mb4", "utf8mb4_bin"), "pymysql: SET NAMES utf8mb4")

    # DATETIME(6) and TIME(3) keep their fractions (Django's auto_now).
    cur.execute("CREATE TABLE f (id INT PRIMARY KEY, at DATETIME(6), t TIME(3), d DATETIME)")
    moments = [datetime.datetime(2024, 1, 2, 3, 4, 5, 123456),
               datetime.datetime(2024, 1, 2, 3, 4, 5, 123455),
               datetime.datetime(2024, 1, 2, 3, 4, 5)]
    for i, at in enumerate(moments):
        cur.execute("INSERT INTO f VALUES (%s, %s, %s, %s)", (i, at, "10:11:12.98765", at))
    cur.execute("SELECT id, at, t, d FROM f ORDER BY at")
    rows = cur.fetchall()
    check([r[0] for r in rows] == [2, 1, 0], "pymysql: ORDER BY a DATETIME(6): %r" % (rows,))
    check(rows[2][1] == moments[0], "pymysql: DATETIME(6) reads %r" % (rows[2][1],))
    check(rows[2][2] == datetime.timedelta(hours=10, minutes=11, seconds=12, microseconds=987000),
          "pymysql: TIME(3) reads %r" % (rows[2][2],))
    check(rows[2][3] == datetime.datetime(2024, 1, 2, 3, 4, 5),
          "pymysql: DATETIME keeps whole seconds: %r" % (rows[2][3],))
    cur.execute("SELECT id FROM f WHERE at = %s", (moments[1],))
    check(cur.fetchall() == ((1,),), "pymysql: WHERE on a DATETIME(6)")

    # CURRENT_TIMESTAMP defaults are taken at each insert, ON UPDATE at each
    # change.
    cur.execute("CREATE TABLE stamped (id INT PRIMARY KEY, v INT, "
                "made DATETIME(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6), "
                "changed TIMESTAMP NULL DEFAULT NULL ON UPDATE CURRENT_TIMESTAMP)")
    cur.execute("INSERT INTO stamped (id, v) VALUES (1, 1), (2, 2)")
    time.sleep(1.1)
    cur.execute("INSERT INTO stamped (id, v) VALUES (3, 3)")
    cur.execute("SELECT made FROM stamped ORDER BY id")
    made = [r[0] for r in cur.fetchall()]
    check(made[0] == made[1] and made[2] - made[0] >= datetime.timedelta(seconds=1),
          "pymysql: CURRENT_TIMESTAMP per insert: %r" % made)
    check(made[0].microsecond != 0 or made[2].microsecond != 0,
          "pymysql: CURRENT_TIMESTAMP(6) carries microseconds: %r" % made)
    cur.execute("UPDATE stamped SET v = 20 WHERE id = 2")
    cur.execute("SELECT id, changed IS NULL FROM stamped ORDER BY id")
    check(cur.fetchall() == ((1, 1), (2, 0), (3, 1)), "pymysql: ON UPDATE CURRENT_TIMESTAMP")
    # A body that ends unfinished is refused, and the connection goes on
    # with the next statement.
    try:
        cur.execute("CREATE PROCEDURE okp() BEGIN SET @a = 1")
        check(False, "pymysql: an unfinished body is accepted")
    except pymysql.Error as e:
        check(e.args[0] == 1064, "pymysql: an unfinished body answers %r" % (e.args,))
    cur.execute("SELECT 7")
    check(cur.fetchall() == ((7,),), "pymysql: the statement after an unfinished body")
    # A default the column could not store is refused when it is defined,
    # so no row can carry it (PyMySQL raised ValueError on such a row).
    for ddl in ("CREATE TABLE bad (d DATE DEFAULT '2024-02-30')",
                "CREATE TABLE bad (i INT DEFAULT 'abc')",
                "CREATE TABLE bad (v VARCHAR(3) DEFAULT 'abcdef')"):
        try:
            cur.execute(ddl)
            check(False, "pymysql: %s accepted" % ddl)
        except pymysql.Error as e:
            check(e.args[0] == 1067, "pymysql: %s answers %r" % (ddl, e.args))
    conn.close()
    ran.append("pymysql-text")


def mysqldb_checks(port):
    try:
        import MySQLdb
    except ImportError:
        print("skip: MySQLdb is not installed")
        missing.append("MySQLdb")
        return
    dbapi_checks(MySQLdb, lambda: MySQLdb.connect(host="127.0.0.1", port=port, user="root",
                                                  password=PASSWORD, charset="utf8mb4"), "mysqldb")
    conn = MySQLdb.connect(host="127.0.0.1", port=port, user="root", password=PASSWORD,
                           charset="utf8mb4", autocommit=True)
    cur = conn.cursor()
    cur.execute("CREATE DATABASE mdb_text")
    cur.execute("USE mdb_text")
    cur.execute("CREATE TABLE t (s VARCHAR(20), at DATETIME(6))")
    at = datetime.datetime(2024, 5, 6, 7, 8, 9, 654321)
    cur.execute("INSERT INTO t VALUES (%s, %s)", ("\U0001F680\u9648", at))
    cur.execute("SELECT s, at FROM t")
    row = cur.fetchone()
    check(row == ("\U0001F680\u9648", at), "mysqldb: four-byte text and DATETIME(6) read %r" % (row,))
    conn.close()


def sqlalchemy_checks(port):
    try:
        import pymysql  # noqa: F401
        import sqlalchemy as sa
    except ImportError:
        print("skip: SQLAlchemy (with PyMySQL) is not installed")
        missing.append("SQLAlchemy")
        return
    engine = sa.create_engine("mysql+pymysql://root:%s@127.0.0.1:%d/?charset=utf8mb4"
                              % (PASSWORD, port))
    with engine.begin() as conn:
        conn.execute(sa.text("CREATE DATABASE IF NOT EXISTS alchemy"))
    engine = sa.create_engine("mysql+pymysql://root:%s@127.0.0.1:%d/alchemy?charset=utf8mb4"
                              % (PASSWORD, port))
    meta = sa.MetaData()
    items = sa.Table("items", meta,
                     sa.Column("id", sa.Integer, primary_key=True),
                     sa.Column("on_sale", sa.Boolean),
                     sa.Column("price", sa.Numeric(10, 2)),
                     sa.Column("added", sa.DateTime),
                     sa.Column("blob", sa.LargeBinary))
    # Without checkfirst: the check reads INFORMATION_SCHEMA, which is not
    # served yet.
    meta.create_all(engine, checkfirst=False)
    rows = [{"id": 1, "on_sale": False, "price": decimal.Decimal("3.50"),
             "added": datetime.datetime(2024, 5, 6, 7, 8, 9), "blob": b"\x00\xff"},
            {"id": 2, "on_sale": True, "price": decimal.Decimal("0.25"),
             "added": datetime.datetime(1999, 12, 31, 23, 59, 59), "blob": b""}]
    with engine.begin() as conn:
        conn.execute(items.insert(), rows)
    with engine.connect() as conn:
        got = [dict(r._mapping) for r in conn.execute(sa.select(items).order_by(items.c.id))]
    for want, have in zip(rows, got):
        for key, value in want.items():
            check(have[key] == value and type(have[key]) is type(value),
                  "sqlalchemy: %s reads %r, not %r" % (key, have[key], value))
    check(len(got) == 2, "sqlalchemy: %d rows" % len(got))
    ran.append("sqlalchemy")


def optimize_checks(server):
    """OPTIMIZE TABLE answers its status row through PyMySQL and the mariadb
    client, and the table's data file shrinks to its live rows."""
    data_file = os.path.join(server.dir, "data", "opt", "tables", "t.dat")
    try:
        import pymysql
    except ImportError:
        missing.append("PyMySQL")
        return
    conn = pymysql.connect(host="127.0.0.1", port=server.port, user="root", password=PASSWORD,
                           autocommit=True)
    cur = conn.cursor()
    cur.execute("CREATE DATABASE opt")
    cur.execute("CREATE TABLE opt.t (id INT PRIMARY KEY, n INT, pad TEXT)")
    cur.executemany("INSERT INTO opt.t VALUES (%s, 0, %s)", [(i, "p" * 1000) for i in range(50)])
    for _ in range(30):
        cur.execute("UPDATE opt.t SET n = n + 1")
    before = os.path.getsize(data_file)
    cur.execute("OPTIMIZE TABLE opt.t")
    check([d[0] for d in cur.description] == ["Table", "Op", "Msg_type", "Msg_text"],
          "pymysql: OPTIMIZE columns %r" % (cur.description,))
    check(cur.fetchall() == (("opt.t", "optimize", "status", "OK"),),
          "pymysql: OPTIMIZE answers its status row")
    after = os.path.getsize(data_file)
    check(after < before / 10, "pymysql: OPTIMIZE left %d of %d bytes" % (after, before))
    cur.execute("SELECT id, n, pad FROM opt.t ORDER BY id")
    check(cur.fetchall() == tuple((i, 30, "p" * 1000) for i in range(50)),
          "pymysql: rows after OPTIMIZE")
    conn.close()
    ran.append("PyMySQL OPTIMIZE")
    client = shutil.which("mariadb")
    if client is None:
        missing.append("mariadb")
        return
    cur_args = [client, "-h127.0.0.1", "-P%d" % server.port, "-uroot", "-p" + PASSWORD]
    r = subprocess.run(cur_args + ["-e", "UPDATE opt.t SET n = n + 1; UPDATE opt.t SET n = n + 1; "
                                   "OPTIMIZE TABLE opt.t; SELECT MIN(n), MAX(n) FROM opt.t"],
                       capture_output=True, text=True, timeout=120)
    check(r.returncode == 0 and
          "Table\tOp\tMsg_type\tMsg_text\nopt.t\toptimize\tstatus\tOK\n" in r.stdout and
          "32\t32" in r.stdout, "mariadb: OPTIMIZE TABLE answers %r" % (r.stderr or r.stdout))
    check(os.path.getsize(data_file) <= after, "mariadb: OPTIMIZE keeps the file small")


def mariadb_client_checks(port, dump):
    client = shutil.which("mariadb")
    if client is None:
        print("skip: the mariadb client is not installed")
        missing.append("mariadb")
        return
    base = [client, "-h127.0.0.1", "-P%d" % port, "-uroot", "-p" + PASSWORD]

    def run(args, stdin=None):
        r = subprocess.run(base + args, stdin=stdin, capture_output=True, text=True, timeout=120)
        return r.returncode, r.stdout, r.stderr

    code, out, err = run(["-e", "status"])
    check(code == 0 and "ERROR" not in out + err, "mariadb: status answers %r" % (err or out))
    code, out, err = run(["-e", "SELECT @@version_comment, DATABASE(), USER()"])
    check(code == 0 and "Brenvik Server\tNULL\troot@127.0.0.1" in out,
          "mariadb: SELECT @@version_comment, DATABASE(), USER() answers %r" % (err or out))
    # A body split at its semicolons (no DELIMITER) stops the client at its
    # first piece, which is refused.
    code, out, err = run(["-e", "CREATE DATABASE okmsg; USE okmsg; "
                          "CREATE PROCEDURE p() BEGIN SET @a = 1; SET @b = 2; END"])
    check(code == 1 and "ERROR 1064" in err,
          "mariadb: a split body is refused: %r" % (err or out))
    code, out, err = run(["-e", "CREATE DATABASE shop"])
    with open(dump) as f:
        code, out, err = run(["shop"], stdin=f)
    check(code == 0, "mariadb: the dump loads: %s" % err)
    # The client speaks utf8mb3 unless told otherwise, and the four-byte
    # character would read as '?', as from any server.
    code, out, err = run(["-N", "--default-character-set=utf8mb4", "shop", "-e",
                          "SELECT id, name FROM customers ORDER BY id; "
                          "SELECT order_id, note IS NULL FROM orders ORDER BY order_id; "
                          "SHOW CREATE TABLE orders"])
    check(code == 0, "mariadb: reading the restored tables: %s" % err)
    check("3\t\u9648 \U0001F600" in out, "mariadb: unicode restored: %r" % out)
    check("1\tAnn O'Neil" in out and '2\tB\u00f8 "the" \u00c6r\u00f8sk\u00f8bing' in out,
          "mariadb: quotes restored: %r" % out)
    check("10\t0\n11\t1\n12\t0\n" in out, "mariadb: rows and NULLs of orders: %r" % out)
    check("UNIQUE KEY `uq_order_day` (`customer_id`,`placed`)" in out and
          "KEY `idx_customer` (`customer_id`)" in out and "AUTO_INCREMENT=100" in out,
          "mariadb: indexes and AUTO_INCREMENT restored: %r" % out)
    code, out, err = run(["-N", "shop", "-e",
                          "INSERT INTO customers (email) VALUES ('new@example.com'); "
                          "SELECT LAST_INSERT_ID()"])
    check(code == 0 and out.strip() == "6", "mariadb: the next id after the restore: %r" % (err or out))
    ran.append("mariadb")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    binary, dump = sys.argv[1], sys.argv[2]
    server = Server(binary)
    try:
        for part in (pymysql_checks, pymysql_variables_and_text, mysqldb_checks,
                     sqlalchemy_checks):
            part(server.port)
        mariadb_client_checks(server.port, dump)
        optimize_checks(server)
    finally:
        server.stop()
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    if missing:
        print("skip: not installed: %s" % ", ".join(dict.fromkeys(missing)))
        return SKIP
    print("passed:", ", ".join(ran))
    return 0


if __name__ == "__main__":
    sys.exit(main())
