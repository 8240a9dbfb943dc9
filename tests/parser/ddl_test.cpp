// CREATE DATABASE, CREATE TABLE, CREATE INDEX, CREATE/ALTER VIEW, DROP and
// ALTER TABLE: the fields consumers read, and the errors.

#include <gtest/gtest.h>

#include "parser/parser_test_util.h"

namespace brenvik::sql::parser {
namespace {

// Mixes key definitions in between the columns, so it shows that each comma-separated item goes to
// the right list whatever its position.
TEST(CreateTableTest, ColumnsAndTableLevelItems) {
  auto stmt = MustParse(
      "CREATE TABLE t (id INT(11) UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, "
      "price decimal(10,2) DEFAULT 0 NOT NULL, PRIMARY KEY (id), KEY k (price), "
      "name varchar(50) COMMENT 'x', email VARCHAR(100) UNIQUE, "
      "CONSTRAINT fk FOREIGN KEY (name) REFERENCES shop.p (n) ON DELETE SET NULL) ENGINE=InnoDB");
  const auto* ct = stmt->As<CreateTableStatement>();
  ASSERT_NE(ct, nullptr);
  EXPECT_EQ(ct->table->name, "t");
  // The parentheses hold seven items, but the PRIMARY KEY, KEY and FOREIGN KEY ones are not
  // columns, which leaves id, price, name and email.
  ASSERT_EQ(ct->columns.size(), 4u);
  const ColumnDef& id = ct->columns[0];
  EXPECT_EQ(id.name, "id");
  EXPECT_EQ(id.type.name, "INT");
  // For an integer type the number in parentheses goes to length, and UNSIGNED is a flag outside
  // the type name.
  EXPECT_EQ(id.type.length, 11);
  EXPECT_TRUE(id.type.is_unsigned);
  EXPECT_TRUE(id.not_null && id.auto_increment && id.primary_key);
  EXPECT_FALSE(id.unique);
  const ColumnDef& price = ct->columns[1];
  // Type names are put in upper case, so consumers can compare them without regard to how they
  // were written.
  EXPECT_EQ(price.type.name, "DECIMAL");
  EXPECT_EQ(price.type.length, 10);
  // For decimal(10,2) length holds the first number, 10, and precision the second, 2; the field
  // names do not follow the usual SQL terms.
  EXPECT_EQ(price.type.precision, 2);
  // NOT NULL comes after DEFAULT here and before other options in id, so column options are read
  // in any order.
  EXPECT_TRUE(price.not_null);
  ASSERT_NE(price.default_value, nullptr);
  EXPECT_EQ(price.default_value->String(), "0");
  EXPECT_EQ(ct->columns[2].type.name, "VARCHAR");
  // A column-level UNIQUE is a flag of its own, not a primary key.
  EXPECT_TRUE(ct->columns[3].unique);
  EXPECT_FALSE(ct->columns[3].primary_key);

  // Only table-level keys are listed. The PRIMARY KEY written on id and the UNIQUE on email stay
  // as column flags, so code that builds indexes has to read both places.
  ASSERT_EQ(ct->indexes.size(), 2u);
  // A primary key is marked unique and named PRIMARY although the statement says neither.
  EXPECT_TRUE(ct->indexes[0].primary && ct->indexes[0].unique);
  EXPECT_EQ(ct->indexes[0].name, "PRIMARY");
  EXPECT_EQ(ct->indexes[0].columns, (std::vector<std::string>{"id"}));
  EXPECT_FALSE(ct->indexes[1].unique);
  EXPECT_EQ(ct->indexes[1].name, "k");
  ASSERT_EQ(ct->foreign_keys.size(), 1u);
  const ForeignKeyConstraint& fk = ct->foreign_keys[0];
  EXPECT_EQ(fk.name, "fk");
  EXPECT_EQ(fk.referenced_table, "shop.p");
  EXPECT_EQ(fk.on_delete, ForeignKeyAction::kSetNull);
  // No ON UPDATE was written, so this is the default action; ON DELETE was given and differs from
  // it.
  EXPECT_EQ(fk.on_update, ForeignKeyAction::kRestrict);
}

// The plain column at the end is the real check: if a nested parenthesis were taken for the end of
// the list, or a comma inside one for a separator, last or a column before it would be lost or
// split.
TEST(CreateTableTest, ParenthesisedOptionsLoseNoColumn) {
  // ENUM and SET lists are read whole, and so is ON UPDATE f(3); CHECK (...)
  // and an inline REFERENCES p(id) are stepped over as a whole.
  auto stmt = MustParse(
      "CREATE TABLE t (e ENUM('a', 'b,c', ')') NOT NULL, s SET('x','y'), "
      "ts TIMESTAMP(3) DEFAULT CURRENT_TIMESTAMP(3) ON UPDATE CURRENT_TIMESTAMP(3), "
      "c INT CHECK (c > 0 AND (c < 10)), r INT REFERENCES p(id, k) ON DELETE CASCADE, last INT)");
  const auto* ct = stmt->As<CreateTableStatement>();
  std::vector<std::string> names;
  for (const ColumnDef& c : ct->columns) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"e", "s", "ts", "c", "r", "last"}));
  // Commas and parentheses inside quotes belong to the member: 'b,c' is one entry and ')' does not
  // close the list.
  EXPECT_EQ(ct->columns[0].type.members, (std::vector<std::string>{"a", "b,c", ")"}));
  EXPECT_TRUE(ct->columns[0].not_null);
  // Members are not a length, so an ENUM reports 0 here, while TIMESTAMP(3) reports 3.
  EXPECT_EQ(ct->columns[0].type.length, 0);
  EXPECT_EQ(ct->columns[2].type.length, 3);
  // The argument is part of the default expression; dropping it would lose the fractional digits
  // that the column type asks for.
  EXPECT_EQ(ct->columns[2].default_value->String(), "CURRENT_TIMESTAMP(3)");
  ASSERT_NE(ct->columns[2].on_update, nullptr);
  EXPECT_EQ(ct->columns[2].on_update->String(), "CURRENT_TIMESTAMP(3)");
}

// Covers names that are also keywords, both bare and in back quotes, as tables and as columns.
TEST(CreateTableTest, NamesAndQualifiedTables) {
  auto stmt =
      MustParse("CREATE TABLE IF NOT EXISTS shop.`order` (status INT, `key` TEXT, User date)");
  const auto* ct = stmt->As<CreateTableStatement>();
  EXPECT_TRUE(ct->if_not_exists);
  // The name is stored joined and without back quotes, and Database() and Table() split it again.
  // That split relies on neither part holding a point, which the parser enforces for table names.
  EXPECT_EQ(ct->table->name, "shop.order");
  EXPECT_EQ(ct->table->Database(), "shop");
  EXPECT_EQ(ct->table->Table(), "order");
  // Names keep the spelling written, keywords included.
  EXPECT_EQ(ct->columns[0].name, "status");
  EXPECT_EQ(ct->columns[1].name, "key");
  EXPECT_EQ(ct->columns[2].name, "User");
  // The type is changed to upper case although the column name beside it keeps its mixed case.
  EXPECT_EQ(ct->columns[2].type.name, "DATE");
}

// Defaults are kept as expressions and rendered to SQL text, so the quotes of a string must
// survive for the text to be parsed again later.
TEST(CreateTableTest, DefaultRendersForStorage) {
  auto stmt =
      MustParse("CREATE TABLE t (a INT DEFAULT -1, b TEXT DEFAULT 'it''s', c INT DEFAULT NULL)");
  const auto* ct = stmt->As<CreateTableStatement>();
  EXPECT_EQ(ct->columns[0].default_value->String(), "-1");
  // The rendering keeps the outer quotes and the doubled inner one; the bare value it's would not
  // be a valid literal.
  EXPECT_EQ(ct->columns[1].default_value->String(), "'it''s'");
  // A written DEFAULT NULL has a node of its own, so the pointer must not be used as a test for a
  // NULL default.
  EXPECT_TRUE(ct->columns[2].default_value->Is<NullLit>());
  // The rendered statement equals the input, so all three defaults survive a full round trip.
  EXPECT_EQ(stmt->String(),
            "CREATE TABLE t (a INT DEFAULT -1, b TEXT DEFAULT 'it''s', c INT DEFAULT NULL)");
}

// The same key is exposed twice: columns has just the names, and key_parts has an entry at the
// same position with prefix length and direction.
TEST(CreateIndexTest, KeyPartsAndFlags) {
  auto stmt = MustParse("CREATE UNIQUE INDEX i ON shop.t (name(10), b DESC, c ASC)");
  const auto* ci = stmt->As<CreateIndexStatement>();
  ASSERT_NE(ci, nullptr);
  EXPECT_TRUE(ci->unique);
  EXPECT_EQ(ci->index_name, "i");
  EXPECT_EQ(ci->table_name, "shop.t");
  EXPECT_EQ(ci->columns, (std::vector<std::string>{"name", "b", "c"}));
  ASSERT_EQ(ci->key_parts.size(), 3u);
  // name(10) indexes a prefix of 10, and the number does not become part of the column name in
  // columns.
  EXPECT_EQ(ci->key_parts[0].prefix_length, 10);
  EXPECT_TRUE(ci->key_parts[1].descending);
  // ASC is the default direction, so it leaves the same state as writing nothing.
  EXPECT_FALSE(ci->key_parts[2].descending);
  // user and status are keywords that may still be used as bare names, here for a table and an
  // indexed column.
  auto status = MustParse("CREATE INDEX i ON user (status)");
  EXPECT_EQ(status->As<CreateIndexStatement>()->columns, (std::vector<std::string>{"status"}));
  EXPECT_TRUE(
      MustParse("CREATE FULLTEXT INDEX ft ON p (body)")->As<CreateIndexStatement>()->full_text);
}

// Checks both the parsed SELECT and its text, which a view keeps next to each other.
TEST(CreateViewTest, FieldsAndSelectText) {
  auto stmt = MustParse(
      "CREATE OR REPLACE VIEW v (x, y) AS SELECT a, b FROM t WHERE c = ' AS ' WITH CHECK OPTION");
  const auto* cv = stmt->As<CreateViewStatement>();
  ASSERT_NE(cv, nullptr);
  EXPECT_TRUE(cv->or_replace);
  EXPECT_EQ(cv->view_name, "v");
  EXPECT_EQ(cv->columns, (std::vector<std::string>{"x", "y"}));
  ASSERT_NE(cv->select_stmt, nullptr);
  // The text starts after the AS keyword and ends before WITH CHECK OPTION. The string ' AS '
  // inside it shows that the boundary comes from tokens and not from a search for the word.
  EXPECT_EQ(cv->select_text, "SELECT a, b FROM t WHERE c = ' AS '");
  EXPECT_TRUE(cv->with_check_option);
  // An option that was not written is left empty rather than set to a default, so the consumer
  // decides what it means.
  EXPECT_EQ(cv->sql_security, "");
  auto options = MustParse(
      "CREATE ALGORITHM=MERGE DEFINER=`u`@`%` SQL SECURITY INVOKER VIEW v AS SELECT 1");
  const auto* ov = options->As<CreateViewStatement>();
  ASSERT_NE(ov, nullptr);
  EXPECT_EQ(ov->algorithm, "MERGE");
  // The definer is put in one quoted form whatever quoting was used: `u`@`%` becomes 'u'@'%', the
  // same shape that single quotes give in the ALTER below.
  EXPECT_EQ(ov->definer, "'u'@'%'");
  EXPECT_EQ(ov->sql_security, "INVOKER");

  // ALTER VIEW fills the same fields as CREATE VIEW but in a node type of its own.
  auto alter = MustParse("ALTER DEFINER='u'@'h' SQL SECURITY INVOKER VIEW v (z) AS SELECT 1");
  const auto* av = alter->As<AlterViewStatement>();
  ASSERT_NE(av, nullptr);
  EXPECT_EQ(av->view_name, "v");
  EXPECT_EQ(av->definer, "'u'@'h'");
  EXPECT_EQ(av->sql_security, "INVOKER");
  EXPECT_EQ(av->columns, (std::vector<std::string>{"z"}));
  EXPECT_EQ(av->select_text, "SELECT 1");
}

// The options come before the word that decides the node, so the parser must hold them until it
// knows the object. The cases also cover the ways to write a definer: bare, quoted, and
// CURRENT_USER with or without parentheses.
TEST(CreateTest, OptionsBeforeTheObjectWord) {
  // DEFINER, ALGORITHM and SQL SECURITY give the object's node, not an
  // empty one.
  const std::pair<const char*, StatementKind> cases[] = {
      {"CREATE DEFINER=root@localhost PROCEDURE p() SELECT 1", StatementKind::kCreateProcedure},
      {"CREATE DEFINER = 'a'@'%' FUNCTION f() RETURNS INT RETURN 1",
       StatementKind::kCreateFunction},
      {"CREATE DEFINER=CURRENT_USER TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET @a = 1",
       StatementKind::kCreateTrigger},
      {"CREATE DEFINER=CURRENT_USER() EVENT e ON SCHEDULE EVERY 1 DAY DO SELECT 1",
       StatementKind::kCreateEvent},
      {"CREATE ALGORITHM=MERGE VIEW v AS SELECT 1", StatementKind::kCreateView},
      {"CREATE OR REPLACE ALGORITHM = UNDEFINED DEFINER = `u`@`h` SQL SECURITY DEFINER VIEW v AS "
       "SELECT 1",
       StatementKind::kCreateView},
      {"CREATE SCHEMA s", StatementKind::kCreateDatabase},
  };
  for (const auto& [sql, kind] : cases) {
    SCOPED_TRACE(sql);
    auto stmt = MustParse(sql);
    // Stops before kind() is called on a null statement.
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(stmt->kind(), kind);
  }
}

// Names come back as plain text with back quotes removed and qualified parts joined by a point; `x
// y` keeps its space and user passes unquoted.
TEST(DropTest, Names) {
  auto stmt = MustParse("DROP TABLE IF EXISTS a, shop.b, `x y`, user");
  const auto* dt = stmt->As<DropTableStatement>();
  EXPECT_TRUE(dt->if_exists);
  EXPECT_EQ(dt->table_names, (std::vector<std::string>{"a", "shop.b", "x y", "user"}));
  // A back-quoted name is unquoted by its token kind only: quote characters
  // inside it stay.
  auto quoted = MustParse("DROP VIEW `'v'`, db.`\"w\"`");
  // In db.`"w"` only the back quotes are removed, which leaves db."w"; stripping any quote
  // character would name another view.
  EXPECT_EQ(quoted->As<DropViewStatementAST>()->view_names,
            (std::vector<std::string>{"'v'", "db.\"w\""}));
  // The back quotes are needed: the same statement with a bare PRIMARY is in the error list below.
  auto index = MustParse("DROP INDEX `PRIMARY` ON shop.orders");
  EXPECT_EQ(index->As<DropIndexStatement>()->index_name, "PRIMARY");
  EXPECT_EQ(index->As<DropIndexStatement>()->table_name, "shop.orders");
  // Keywords match in any case, and TEMPORARY is recorded as a flag on the ordinary DROP TABLE
  // node.
  EXPECT_TRUE(MustParse("drop temporary table t")->As<DropTableStatement>()->temporary);
}

// Puts fifteen actions in one statement so that the end of each is tested by the start of the
// next, and each one's fields can be checked by position.
TEST(AlterTableTest, Actions) {
  auto stmt = MustParse(
      "ALTER TABLE shop.t ADD c INT AFTER b, DROP d, MODIFY e TEXT FIRST, CHANGE f g VARCHAR(20) "
      "NOT NULL, "
      "ADD INDEX (a, b), DROP KEY k, ADD PRIMARY KEY (a), DROP PRIMARY KEY, RENAME TO u, "
      "RENAME COLUMN a TO b, ADD CONSTRAINT fk FOREIGN KEY (a) REFERENCES p (id), DROP FOREIGN KEY "
      "fk, "
      "ALTER COLUMN c SET DEFAULT 5, ALTER c DROP DEFAULT, ADD UNIQUE KEY u (x)");
  const auto* at = stmt->As<AlterTableStatement>();
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(at->table_name, "shop.t");
  using K = AlterTableActionType;
  std::vector<K> kinds;
  for (const AlterTableAction& a : at->actions) kinds.push_back(a.action_type);
  // The written order has to be kept, because later actions may depend on earlier ones. The
  // optional word COLUMN may be left out, as in ALTER c DROP DEFAULT, and ADD UNIQUE KEY gives the
  // same type as ADD INDEX.
  EXPECT_EQ(kinds, (std::vector<K>{K::kAddColumn, K::kDropColumn, K::kModifyColumn,
                                   K::kChangeColumn, K::kAddIndex, K::kDropIndex, K::kAddPrimaryKey,
                                   K::kDropPrimaryKey, K::kRenameTable, K::kRenameColumn,
                                   K::kAddForeignKey, K::kDropForeignKey, K::kAlterColumnSetDefault,
                                   K::kAlterColumnDropDefault, K::kAddIndex}));
  const auto& a = at->actions;
  // Which fields are filled depends on the action type: here a full column definition with its
  // placement, for DROP just a name.
  EXPECT_EQ(a[0].column->name, "c");
  EXPECT_EQ(a[0].after_column, "b");
  EXPECT_EQ(a[1].column_name, "d");
  EXPECT_TRUE(a[2].first);
  // CHANGE keeps the old name apart from the new definition: f is renamed, and column describes g
  // with its new type and NOT NULL.
  EXPECT_EQ(a[3].old_column_name, "f");
  EXPECT_EQ(a[3].column->name, "g");
  EXPECT_TRUE(a[3].column->not_null);
  // An index without a name keeps an empty one; the parser does not make one up, so that is left
  // to whoever applies the action.
  EXPECT_EQ(a[4].index->name, "");
  EXPECT_EQ(a[4].index->columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a[5].index_name, "k");
  EXPECT_EQ(a[6].index->columns, (std::vector<std::string>{"a"}));
  EXPECT_EQ(a[8].new_table_name, "u");
  // Unlike CHANGE, RENAME COLUMN puts the old name in column_name, and it carries no definition.
  EXPECT_EQ(a[9].column_name, "a");
  EXPECT_EQ(a[9].new_column_name, "b");
  EXPECT_EQ(a[10].foreign_key->referenced_table, "p");
  // Dropping a foreign key gives only its name, while adding one gives a whole constraint object.
  EXPECT_EQ(a[11].foreign_key_name, "fk");
  EXPECT_EQ(a[12].column_name, "c");
  EXPECT_EQ(a[12].default_value->String(), "5");
  // The unique flag is all that tells this action from the plain ADD INDEX at position 4.
  EXPECT_TRUE(a[14].index->unique);
}

// Pins the messages for refused definitions, grouped by unsupported forms, names, DROP and ALTER
// TABLE. A message that ends in "got " with nothing after it means that the input ended or that
// the name was empty.
TEST(DdlTest, Errors) {
  // Neighbouring cases show where the parser stops. A missing parenthesis after a complete CHECK
  // (a > 0) is reported for the table definition, while CHECK (b > 0 OR (b < 1) closes just its
  // inner group and asks for ")". The name select is refused, but status is accepted as an index
  // name, so that case fails at the trailing x. A trailing comma in ALTER TABLE demands another
  // action, and a prefix length of 0 is refused.
  const std::pair<const char*, const char*> cases[] = {
      // Unsupported forms and unknown object words.
      {"CREATE TEMPORARY TABLE t (a INT)", "unsupported statement form: CREATE TEMPORARY TABLE"},
      {"CREATE OR REPLACE TABLE t (a INT)", "unsupported statement form: CREATE OR REPLACE TABLE"},
      {"CREATE TABLE t LIKE u", "unsupported statement form: CREATE TABLE ... LIKE"},
      {"CREATE TABLE t (LIKE u)", "unsupported statement form: CREATE TABLE ... LIKE"},
      {"CREATE TABLE t AS SELECT 1", "unsupported statement form: CREATE TABLE ... AS SELECT"},
      {"CREATE TABLE t (a INT) SELECT 1", "unsupported statement form: CREATE TABLE ... AS SELECT"},
      {"CREATE FOO x",
       "expected DATABASE, TABLE, INDEX, VIEW, TRIGGER, PROCEDURE, FUNCTION, EVENT, TABLESPACE, "
       "SERVER or USER "
       "after CREATE, got FOO"},
      {"CREATE",
       "expected DATABASE, TABLE, INDEX, VIEW, TRIGGER, PROCEDURE, FUNCTION, EVENT, TABLESPACE, "
       "SERVER or "
       "USER after CREATE, got "},
      {"CREATE ALGORITHM=MERGE TABLE t (a INT)", "unexpected ALGORITHM before TABLE"},
      {"CREATE DEFINER=u TABLE t (a INT)", "unexpected DEFINER before TABLE"},
      {"CREATE SQL SECURITY INVOKER PROCEDURE p() SELECT 1",
       "unexpected SQL SECURITY before PROCEDURE"},
      {"CREATE VIEW IF NOT EXISTS v AS SELECT 1",
       "unsupported statement form: CREATE VIEW IF NOT EXISTS"},
      // Names.
      {"CREATE DATABASE", "expected database name, got "},
      {"CREATE DATABASE `` ", "expected database name, got "},
      {"CREATE TABLE select (a INT)", "expected table name, got SELECT"},
      {"CREATE TABLE a.b.c (x INT)", "unexpected '.' after a.b"},
      {"CREATE TABLE t", "expected ( after table name"},
      {"CREATE TABLE t ()", "expected column name"},
      {"CREATE TABLE t (a)", "expected column type"},
      {"CREATE TABLE t (a INT, PRIMARY KEY (a))x", "unsupported table option: x"},
      {"CREATE TABLE t (PRIMARY KEY (a))", "expected at least one column definition"},
      {"CREATE TABLE t (a INT b INT)", "unexpected b in the definition of column a"},
      {"CREATE TABLE t (a VARCHAR(x))", "expected number in type length"},
      {"CREATE TABLE t (a ENUM(1))", "expected string in member list"},
      {"CREATE TABLE t (a INT DEFAULT)", "expected expression"},
      {"CREATE TABLE t (a INT DEFAULT NOT NULL)", "expected default value"},
      {"CREATE TABLE t (a INT CHECK (a > 0)", "expected , or ) in table definition"},
      {"CREATE TABLE t (a INT CHECK (a > 0), b INT CHECK (b > 0 OR (b < 1)", "expected )"},
      {"CREATE TABLE t (a INT ENUM)", "unexpected ENUM in the definition of column a"},
      {"CREATE TABLE t (a INT AS (b + 1))", "unsupported statement form: generated column"},
      {"CREATE TABLE t (a INT, KEY k ())", "expected column name in index"},
      {"CREATE TABLE t (a INT, KEY k ((a + 1)))",
       "unsupported statement form: index on an expression"},
      {"CREATE TABLE t (a INT, FOREIGN KEY (a) p (id))", "expected REFERENCES"},
      {"CREATE TABLE t (a INT, FOREIGN KEY (a) REFERENCES p (id) ON DELETE EXPLODE)",
       "expected RESTRICT, CASCADE, SET NULL, NO ACTION or SET DEFAULT"},
      {"CREATE TABLE t (a INT) ENGINE", "expected value of table option ENGINE"},
      {"CREATE TABLE t (a INT) PARTITION BY HASH (a)", "unsupported table option: PARTITION"},
      {"CREATE INDEX ON t (a)", "expected index name, got ON"},
      {"CREATE INDEX status ON t (a) x", "unexpected x near 'x'"},
      {"CREATE INDEX i ON select (a)", "expected table name, got SELECT"},
      {"CREATE INDEX i ON t", "expected ( before index columns"},
      {"CREATE INDEX i ON t ()", "expected column name in index"},
      {"CREATE INDEX i ON t (a", "expected , or ) in index column list"},
      {"CREATE INDEX i ON t (a(0))", "expected prefix length"},
      {"CREATE VIEW select AS SELECT 1", "expected view name, got SELECT"},
      {"CREATE VIEW v AS (SELECT 1)", "expected SELECT after AS in view definition"},
      {"CREATE VIEW v AS SELECT FROM", "expected expression"},
      {"CREATE VIEW v AS SELECT 1 WITH OPTION", "expected CHECK OPTION after WITH"},
      // DROP.
      {"DROP TABLE", "expected table name, got "},
      {"DROP TABLE shop.", "expected name after 'shop.'"},
      {"DROP TABLE a.b.c", "unexpected '.' after a.b"},
      {"DROP TABLE t u", "unexpected u near 'u'"},
      {"DROP TABLE IF NOT EXISTS t", "expected EXISTS after IF"},
      {"DROP TABLE 'x'", "expected table name, got x"},
      {"DROP TEMPORARY VIEW v", "expected TABLE after TEMPORARY, got VIEW"},
      {"DROP VIEW", "expected view name, got "},
      {"DROP INDEX PRIMARY ON t", "expected index name, got PRIMARY"},
      {"DROP INDEX i ON select", "expected table name after ON, got SELECT"},
      {"DROP INDEX i", "expected table name after ON, got "},
      {"DROP DATABASE", "expected database name, got "},
      {"DROP DATABASE IF shop", "expected EXISTS after IF"},
      {"DROP PROCEDURE status.", "expected name after 'status.'"},
      {"DROP FUNCTION select", "expected function name, got SELECT"},
      {"DROP TRIGGER", "expected trigger name, got "},
      {"DROP EVENT e.f.g", "unexpected '.' after e.f"},
      {"DROP FOO x",
       "expected TABLE, VIEW, INDEX, FUNCTION, PROCEDURE, TRIGGER, DATABASE after DROP, got FOO"},
      // ALTER TABLE.
      {"ALTER FOO x",
       "expected TABLE, VIEW, EVENT, DATABASE, SCHEMA, PROCEDURE, FUNCTION, USER, SERVER, "
       "TABLESPACE, "
       "INSTANCE or LOGFILE after ALTER, got FOO"},
      {"ALTER IGNORE TABLE t ADD c INT",
       "expected TABLE, VIEW, EVENT, DATABASE, SCHEMA, PROCEDURE, FUNCTION, USER, "
       "SERVER, TABLESPACE, INSTANCE or LOGFILE after ALTER, got IGNORE"},
      {"ALTER TABLE db.t.x DROP c", "unexpected '.' after db.t"},
      {"ALTER TABLE t ENGINE = InnoDB", "unsupported ALTER TABLE action: ENGINE"},
      {"ALTER TABLE t ADD c INT,", "expected ALTER TABLE action"},
      {"ALTER TABLE t DROP COLUMN", "expected column name"},
      {"ALTER TABLE t ADD INDEX", "expected ( before index columns"},
      {"ALTER TABLE t ADD INDEX i (a DESC b)", "expected , or ) in index column list"},
      {"ALTER TABLE t ADD CHECK (a > 0)", "unsupported statement form: ALTER TABLE ... ADD CHECK"},
      {"ALTER TABLE t DROP CHECK c", "unsupported statement form: ALTER TABLE ... DROP CHECK"},
      {"ALTER TABLE t RENAME INDEX a TO b",
       "unsupported statement form: ALTER TABLE ... RENAME INDEX"},
      {"ALTER TABLE t RENAME COLUMN a b", "expected TO after the column name"},
      {"ALTER TABLE t ALTER COLUMN c SET VISIBLE", "expected SET DEFAULT or DROP DEFAULT"},
      {"ALTER TABLE t MODIFY c INT AFTER", "expected column name after AFTER"},
      {"ALTER TABLE t ADD c INT FIRST junk", "unexpected junk near 'junk'"},
  };
  for (const auto& [sql, message] : cases) {
    SCOPED_TRACE(sql);
    // Messages are compared in full, including the spelling of the offending word as reported.
    EXPECT_EQ(ErrorOf(sql), message);
  }
}

// A name part holding a point is refused wherever a table is named, so no
// later split of "db.t" can read another table than the one written.
TEST(DdlTest, TableNamePartsHoldingAPointAreRefused) {
  // The list mixes definitions, changes, queries and locks, since each may name a table through
  // its own path. If `a.b` were accepted, its joined form would be the same text as table b in
  // database a.
  for (const char* sql : {"DROP TABLE `a.b`", "DROP TABLE db.`a.b`", "CREATE TABLE `a.b` (x INT)",
                          "DELETE FROM `a.b`", "INSERT INTO `db.t` VALUES (1)",
                          "SELECT * FROM x.`y.z`", "UPDATE `a.b` SET x = 1",
                          "LOCK TABLES `a.b` READ"}) {
    // Parses directly instead of using ErrorOf, because the error kind is checked as well as the
    // message.
    auto stmt = ParseSQL(sql);
    ASSERT_FALSE(stmt.has_value()) << sql;
    EXPECT_EQ(stmt.error().kind(), common::ErrorKind::kWrongTableName) << sql;
    EXPECT_TRUE(stmt.error().message().starts_with("Incorrect table name '")) << sql;
  }
  // The message names only the part that is wrong, without the database in front of it.
  EXPECT_EQ(ParseSQL("DROP TABLE db.`a.b`").error().message(), "Incorrect table name 'a.b'");
  EXPECT_TRUE(ParseSQL("SELECT `a.b` FROM t").has_value());  // a column may hold one
}

// Names in error messages are limited to 64 bytes, part by part, so a very long name cannot flood
// the message.
TEST(DdlTest, LongNamesAreCutInMessages) {
  std::string name(300, 'x');
  // The 300 characters are cut to 64 and followed by three dots; the fourth dot is the separator
  // before a.
  EXPECT_EQ(ErrorOf("DROP TABLE " + name + ".a.b"),
            "unexpected '.' after " + std::string(64, 'x') + "....a");
  // A multi-byte character is not cut in half.
  std::string wide = std::string(63, 'y') + "\xc3\xa9" + std::string(10, 'z');
  // The name is 63 + 2 + 10 = 75 bytes, and the parser itself accepts it: this error and the next
  // are about what follows the name, and neither repeats it.
  EXPECT_EQ(ErrorOf("CREATE INDEX i ON `" + wide + "`"), "expected ( before index columns");
  EXPECT_EQ(ErrorOf("DROP INDEX `" + wide + "` ON 1"), "expected table name after ON, got 1");
  // Byte 64 is the first half of the two-byte character, so the cut moves back to 63. Each part is
  // shortened by itself and keeps its own dots, and the third part x is what causes the error.
  EXPECT_EQ(
      ErrorOf("CREATE TRIGGER t BEFORE INSERT ON `" + wide + "`.`" + wide +
              "`.x FOR EACH ROW SET @a = 1"),
      "unexpected '.' after " + std::string(63, 'y') + "..." + "." + std::string(63, 'y') + "...");
}

}  // namespace
}  // namespace brenvik::sql::parser
