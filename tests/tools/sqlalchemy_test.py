"""SQLAlchemy 1.4 with PyMySQL against the real server: create_all (twice),
reflection and drop_all, with the answers a MariaDB server gives for the
same tables."""

import sys
import unittest

from brenvik_server import BrenvikServer

try:
    import pymysql  # noqa: F401
    import sqlalchemy as sa
except ImportError as e:  # pragma: no cover
    print("skipped: " + str(e))
    sys.exit(77)


class SqlAlchemyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = BrenvikServer()
        root = sa.create_engine("mysql+pymysql://root:%s@127.0.0.1:%d/" %
                                (cls.server.password, cls.server.port))
        with root.begin() as c:
            c.exec_driver_sql("CREATE DATABASE app")
        root.dispose()
        cls.engine = sa.create_engine("mysql+pymysql://root:%s@127.0.0.1:%d/app" %
                                      (cls.server.password, cls.server.port))

    @classmethod
    def tearDownClass(cls):
        cls.engine.dispose()
        assert cls.server.stop() == 0, cls.server.stderr_tail()

    def metadata(self):
        md = sa.MetaData()
        sa.Table("users", md,
                 sa.Column("id", sa.Integer, primary_key=True, autoincrement=True),
                 sa.Column("name", sa.String(50), nullable=False),
                 sa.Column("email", sa.String(120), unique=True),
                 sa.Column("balance", sa.Numeric(10, 2)),
                 sa.Index("ix_users_name", "name"))
        sa.Table("tags", md,
                 sa.Column("tag", sa.String(30), primary_key=True),
                 sa.Column("weight", sa.Integer, nullable=False, server_default="1"))
        return md

    def test_create_reflect_drop(self):
        md = self.metadata()
        md.create_all(self.engine)
        # The second run finds both tables through has_table and creates nothing.
        md.create_all(self.engine)
        insp = sa.inspect(self.engine)
        self.assertTrue(insp.has_table("users"))
        self.assertFalse(insp.has_table("nothing"))
        self.assertEqual(sorted(insp.get_table_names()), ["tags", "users"])

        cols = {c["name"]: c for c in insp.get_columns("users")}
        self.assertEqual(list(cols), ["id", "name", "email", "balance"])
        self.assertIsInstance(cols["id"]["type"], sa.types.INTEGER)
        self.assertTrue(cols["id"]["autoincrement"])
        self.assertFalse(cols["id"]["nullable"])
        self.assertIsInstance(cols["name"]["type"], sa.types.VARCHAR)
        self.assertEqual(cols["name"]["type"].length, 50)
        self.assertFalse(cols["name"]["nullable"])
        self.assertTrue(cols["email"]["nullable"])
        self.assertEqual((cols["balance"]["type"].precision, cols["balance"]["type"].scale),
                         (10, 2))
        tag_cols = {c["name"]: c for c in insp.get_columns("tags")}
        # The default is kept as the column stores it: the number 1, as
        # MariaDB answers.
        self.assertEqual(tag_cols["weight"]["default"], "1")

        self.assertEqual(insp.get_pk_constraint("users")["constrained_columns"], ["id"])
        self.assertEqual(insp.get_pk_constraint("tags")["constrained_columns"], ["tag"])
        indexes = {i["name"]: i for i in insp.get_indexes("users")}
        self.assertEqual(indexes["ix_users_name"]["column_names"], ["name"])
        self.assertFalse(indexes["ix_users_name"]["unique"])
        self.assertEqual(indexes["email"]["column_names"], ["email"])
        self.assertTrue(indexes["email"]["unique"])
        uniques = insp.get_unique_constraints("users")
        self.assertEqual([(u["name"], u["column_names"]) for u in uniques], [("email", ["email"])])

        md.drop_all(self.engine)
        self.assertEqual(sa.inspect(self.engine).get_table_names(), [])
        self.assertFalse(sa.inspect(self.engine).has_table("users"))

    def test_foreign_keys_are_accepted_and_skipped(self):
        # An ORM schema with relations: the FOREIGN KEY clauses create_all
        # writes are read and skipped (nothing is enforced), drop_all removes
        # the tables in dependency order.
        md = sa.MetaData()
        sa.Table("authors", md, sa.Column("id", sa.Integer, primary_key=True),
                 sa.Column("name", sa.String(40)))
        sa.Table("books", md, sa.Column("id", sa.Integer, primary_key=True),
                 sa.Column("author_id", sa.Integer,
                           sa.ForeignKey("authors.id", ondelete="CASCADE"), nullable=False),
                 sa.Column("editor_id", sa.Integer, sa.ForeignKey("authors.id")))
        sa.Table("reviews", md, sa.Column("id", sa.Integer, primary_key=True),
                 sa.Column("book_id", sa.Integer, sa.ForeignKey("books.id", name="fk_review_book")))
        md.create_all(self.engine)
        with self.engine.begin() as c:
            c.exec_driver_sql("INSERT INTO authors VALUES (1, 'Ann')")
            c.exec_driver_sql("INSERT INTO books VALUES (10, 1, NULL)")
            c.exec_driver_sql("INSERT INTO reviews VALUES (100, 10)")
            # Not enforced, as in an engine without foreign keys.
            c.exec_driver_sql("INSERT INTO reviews VALUES (101, 99)")
        insp = sa.inspect(self.engine)
        self.assertEqual(sorted(insp.get_table_names()), ["authors", "books", "reviews"])
        self.assertEqual(insp.get_foreign_keys("books"), [])
        md.drop_all(self.engine)
        self.assertEqual(sa.inspect(self.engine).get_table_names(), [])


if __name__ == "__main__":
    unittest.main()
