// Administrative and account statements: fields, passwords in renderings,
// errors, and the rendering of every statement kind's empty node.

#include <gtest/gtest.h>

#include "parser/parser_test_util.h"

namespace brenvik::sql::parser {
namespace {

// Checks how the leading words choose the node. DESC and EXPLAIN give the SHOW kind, and RENAME,
// LOAD and SET each split on the word that follows. The unquoted word PASSWORD in either case
// selects the account statement, while back quotes turn it into an ordinary SET target.
TEST(AdminTest, StatementKinds) {
  const std::pair<const char*, StatementKind> cases[] = {
      {"SHOW TABLES", StatementKind::kShow},
      {"DESC t", StatementKind::kShow},
      {"EXPLAIN SELECT 1", StatementKind::kShow},
      {"RENAME TABLE a TO b", StatementKind::kRenameTable},
      {"RENAME USER a TO b", StatementKind::kRenameUser},
      {"TRUNCATE t", StatementKind::kTruncateTable},
      {"LOAD DATA INFILE 'f' INTO TABLE t", StatementKind::kLoadData},
      {"LOAD INDEX INTO CACHE t", StatementKind::kLoadIndexIntoCache},
      {"START SLAVE", StatementKind::kStartSlave},
      {"STOP SLAVE", StatementKind::kStopSlave},
      {"SET PASSWORD = 'x'", StatementKind::kSetPassword},
      {"SET password = 1", StatementKind::kSetPassword},
      {"SET `password` = 1", StatementKind::kSet},
      {"DROP USER u", StatementKind::kDropUser},
      {"DROP SERVER s", StatementKind::kDropServer},
      {"DROP TABLESPACE ts", StatementKind::kDropTablespace},
      {"ALTER TABLESPACE ts ADD DATAFILE 'f'", StatementKind::kAlterTablespace},
      {"CALL p()", StatementKind::kCall},
  };
  for (const auto& [sql, kind] : cases) {
    // All cases share the same assertion lines, so the trace is what names the failing statement.
    SCOPED_TRACE(sql);
    auto r = ParseSQL(sql);
    // This entry is the one expected to fail: the lower-case word still selects SET PASSWORD,
    // which then refuses the number 1. It must leave the loop body here, since the checks below
    // need a parsed statement.
    if (kind == StatementKind::kSetPassword && std::string(sql) == "SET password = 1") {
      ASSERT_FALSE(r.has_value());  // a password is a string
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ((*r)->kind(), kind);
  }
}

TEST(AdminTest, Fields) {
  auto kill = MustParse("KILL QUERY 42");
  EXPECT_EQ(kill->As<KillStatement>()->connection_id, 42u);
  EXPECT_TRUE(kill->As<KillStatement>()->query);
  // Without QUERY the rendering must not gain the word, so the two forms stay distinct when
  // replayed as text.
  EXPECT_EQ(MustParse("KILL 7")->String(), "KILL 7");

  // The first pair is held twice, in the statement's own old_name and new_name and as renames[0].
  // Code that handles the whole list must walk renames, where db.c to d is entry 1.
  auto rename = MustParse("RENAME TABLE a TO b, db.c TO d");
  const auto* r = rename->As<RenameTableStatement>();
  EXPECT_EQ(r->old_name, "a");
  EXPECT_EQ(r->new_name, "b");
  ASSERT_EQ(r->renames.size(), 2u);
  EXPECT_EQ(r->renames[1].old_name, "db.c");
  EXPECT_EQ(r->renames[1].new_name, "d");

  // A qualified name is kept as one joined string, without separate database and table fields
  // being checked here.
  EXPECT_EQ(MustParse("TRUNCATE TABLE shop.t")->As<TruncateTableStatement>()->table_name, "shop.t");

  auto show = MustParse("SHOW FULL COLUMNS FROM `t` LIKE 'a%'");
  const auto* s = show->As<ShowStatement>();
  EXPECT_TRUE(s->full);
  // For SHOW the text after the modifiers is kept in type as written, back quotes included, while
  // the LIKE pattern is taken out without its quotes.
  EXPECT_EQ(s->type, "COLUMNS FROM `t`");
  EXPECT_EQ(s->like, "a%");
  // DESCRIBE fills the fields differently from SHOW COLUMNS: type is the bare word and the table
  // goes to target, so a consumer has to handle both shapes.
  auto desc = MustParse("DESCRIBE shop.t");
  EXPECT_EQ(desc->As<ShowStatement>()->type, "COLUMNS");
  EXPECT_EQ(desc->As<ShowStatement>()->target, "shop.t");
  // The target is the parsed inner statement rendered again, not the source text: keywords come
  // out in upper case and the double-quoted "x" becomes 'x'.
  auto explain = MustParse("EXPLAIN select * from t where a = \"x\"");
  EXPECT_EQ(explain->As<ShowStatement>()->type, "EXPLAIN");
  EXPECT_EQ(explain->As<ShowStatement>()->target, "SELECT * FROM t WHERE a = 'x'");

  auto lock = MustParse("LOCK TABLES t1 READ, db.t2 LOW_PRIORITY WRITE");
  const auto& locks = lock->As<LockTablesStatement>()->table_locks;
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[1].table_name, "db.t2");
  // The modifier and the lock word are joined into one string, so a test for a write lock by
  // equality with "WRITE" would miss this one.
  EXPECT_EQ(locks[1].lock_type, "LOW_PRIORITY WRITE");

  auto flush = MustParse("FLUSH TABLES t1, t2 WITH READ LOCK");
  EXPECT_EQ(flush->As<FlushStatement>()->table_names, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_TRUE(flush->As<FlushStatement>()->with_read_lock);

  // A user variable in the column list keeps its @, which is what tells @b from a column named b.
  auto load = MustParse(
      "LOAD DATA LOCAL INFILE '/tmp/f.csv' INTO TABLE t FIELDS TERMINATED BY ';' (a, @b)");
  const auto* l = load->As<LoadDataStatement>();
  EXPECT_TRUE(l->local);
  EXPECT_EQ(l->file_name, "/tmp/f.csv");
  EXPECT_EQ(l->columns_terminated_by, ";");
  EXPECT_EQ(l->column_names, (std::vector<std::string>{"a", "@b"}));

  auto handler = MustParse("HANDLER t READ idx PREV LIMIT 2");
  // The index name is lifted out from between the two words: READ idx PREV becomes operation "READ
  // PREV" and index_name "idx".
  EXPECT_EQ(handler->As<HandlerStatement>()->operation, "READ PREV");
  EXPECT_EQ(handler->As<HandlerStatement>()->index_name, "idx");

  auto master = MustParse("CHANGE MASTER TO MASTER_HOST='h', MASTER_PORT=3307, MASTER_USER='r'");
  EXPECT_EQ(master->As<ChangeMasterStatement>()->host, "h");
  // The port is held as a number; the error cases below refuse 70000 because it is above 65535.
  EXPECT_EQ(master->As<ChangeMasterStatement>()->port, 3307);
  EXPECT_EQ(master->As<ChangeMasterStatement>()->user, "r");

  auto db = MustParse("ALTER DATABASE shop CHARACTER SET utf8mb4");
  EXPECT_EQ(db->As<AlterDatabaseStatement>()->name, "shop");
  EXPECT_EQ(db->As<AlterDatabaseStatement>()->charset, "utf8mb4");
}

TEST(AccountTest, Fields) {
  // The three accounts cover a quoted name with a host and password, a bare name with a host, and
  // a back-quoted name with no host.
  auto create =
      MustParse("CREATE USER IF NOT EXISTS 'app'@'%' IDENTIFIED BY 's3cret', bob@localhost, `c`");
  const auto* c = create->As<CreateUserStatement>();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->if_not_exists);
  ASSERT_EQ(c->users.size(), 3u);
  EXPECT_EQ(c->users[0].user, "app");
  EXPECT_EQ(c->users[0].host, "%");
  EXPECT_EQ(c->users[0].password, "s3cret");
  EXPECT_EQ(c->users[1].user, "bob");
  EXPECT_EQ(c->users[1].host, "localhost");
  EXPECT_EQ(c->users[2].user, "c");
  // A host left out stays empty and is not turned into "%", so the parser keeps "no host" and "any
  // host" apart, as users[0] and users[2] show.
  EXPECT_EQ(c->users[2].host, "");

  auto set = MustParse("SET PASSWORD FOR 'u'@'h' = 'n3w'");
  const auto* sp = set->As<SetPasswordStatement>();
  EXPECT_EQ(sp->user, "u");
  EXPECT_EQ(sp->host, "h");
  EXPECT_EQ(sp->password, "n3w");
  // Without FOR no account is named, and the user field is left empty instead of being filled in.
  EXPECT_EQ(MustParse("SET PASSWORD = 'x'")->As<SetPasswordStatement>()->user, "");

  auto grant = MustParse(
      "GRANT SELECT, INSERT, ALL PRIVILEGES, SUPER ON shop.* TO 'app'@'%', b WITH GRANT OPTION");
  const auto* g = grant->As<GrantStatement>();
  ASSERT_NE(g, nullptr);
  // The list keeps the written order, and the two words ALL PRIVILEGES make a single entry, so
  // four privileges come out of five words.
  EXPECT_EQ(g->privileges,
            (std::vector<PrivilegeType>{PrivilegeType::kSelect, PrivilegeType::kInsert,
                                        PrivilegeType::kAll, PrivilegeType::kSuper}));
  // The level follows from the shape of the object: shop.* is a database, a plain or qualified
  // name is a table, and *.* is global.
  EXPECT_EQ(g->object_type, PrivilegeLevel::kDatabase);
  EXPECT_EQ(g->database_name, "shop");
  ASSERT_EQ(g->users.size(), 2u);
  EXPECT_EQ(g->users[1].user, "b");
  EXPECT_TRUE(g->with_grant_option);
  // The numbers the account registry converts.
  EXPECT_EQ(static_cast<int>(PrivilegeType::kAll), 0);
  // Pinned values at the start, middle and further end catch a reordering: a new enumerator placed
  // before kCreateView would shift it from 10 to 11 and change what stored numbers mean.
  EXPECT_EQ(static_cast<int>(PrivilegeType::kCreateView), 10);
  EXPECT_EQ(static_cast<int>(PrivilegeType::kSuper), 19);

  auto revoke = MustParse("REVOKE UPDATE ON t FROM x@y");
  const auto* rv = revoke->As<RevokeStatement>();
  EXPECT_EQ(rv->object_type, PrivilegeLevel::kTable);
  // An unqualified table leaves the database empty, so the caller has to apply the current one;
  // a.b below gives "a".
  EXPECT_EQ(rv->database_name, "");
  EXPECT_EQ(rv->table_name, "t");
  EXPECT_EQ(MustParse("GRANT FILE ON *.* TO u")->As<GrantStatement>()->object_type,
            PrivilegeLevel::kGlobal);
  EXPECT_EQ(MustParse("GRANT DROP ON a.b TO u")->As<GrantStatement>()->database_name, "a");

  auto rename = MustParse("RENAME USER 'a'@'h1' TO b@h2");
  const auto* ru = rename->As<RenameUserStatement>();
  EXPECT_EQ(ru->old_host, "h1");
  EXPECT_EQ(ru->new_user, "b");
  EXPECT_EQ(ru->new_host, "h2");
}

TEST(AccountTest, TextFieldsAreEscaped) {
  // A quote or backslash in a name or password cannot end its literal.
  auto stmt = MustParse("CREATE USER `x' OR '1`@'h\\\\' IDENTIFIED BY 'p''w\\\\'");
  // The back-quoted name holds two single quotes. Rendering puts it in single quotes and doubles
  // both, so x' OR '1 becomes 'x'' OR ''1' and remains one literal.
  EXPECT_EQ(stmt->As<CreateUserStatement>()->users[0].user, "x' OR '1");
  EXPECT_EQ(stmt->String(), "CREATE USER 'x'' OR ''1'@'h\\\\' IDENTIFIED BY 'p''w\\\\'");
  // Parsing the rendering proves the escaping is reversible. The SQL text 'p''w\\' has a doubled
  // quote and a doubled backslash, and reads back as p, quote, w and one backslash.
  auto again = MustParse(stmt->String());
  EXPECT_EQ(again->As<CreateUserStatement>()->users[0].password, "p'w\\");
}

// The privileges of routines, accounts and the grant option, and REVOKE of
// everything, render to text that parses back to the same statement (the
// binary log replays them).
TEST(AccountTest, PrivilegeWordsRoundTrip) {
  // The second column is the normal form, not always the input: a missing host becomes @'' and a
  // bare ALL becomes ALL PRIVILEGES.
  const std::pair<const char*, const char*> cases[] = {
      {"GRANT USAGE ON *.* TO u", "GRANT USAGE ON *.* TO 'u'@''"},
      {"GRANT CREATE ROUTINE, ALTER ROUTINE, EXECUTE, EVENT ON db.* TO u",
       "GRANT CREATE ROUTINE, ALTER ROUTINE, EXECUTE, EVENT ON db.* TO 'u'@''"},
      {"GRANT CREATE USER, RELOAD, SHUTDOWN ON *.* TO u WITH GRANT OPTION",
       "GRANT CREATE USER, RELOAD, SHUTDOWN ON *.* TO 'u'@'' WITH GRANT OPTION"},
      {"REVOKE GRANT OPTION ON t FROM u", "REVOKE GRANT OPTION ON t FROM 'u'@''"},
      {"REVOKE ALL PRIVILEGES, GRANT OPTION FROM u, v@h",
       "REVOKE ALL PRIVILEGES, GRANT OPTION FROM 'u'@'', 'v'@'h'"},
      {"REVOKE ALL, GRANT OPTION FROM u", "REVOKE ALL PRIVILEGES, GRANT OPTION FROM 'u'@''"},
  };
  for (const auto& [sql, rendered] : cases) {
    SCOPED_TRACE(sql);
    auto stmt = MustParse(sql);
    EXPECT_EQ(stmt->String(), rendered);
    // Rendering must be a fixed point: parsing the normal form and rendering it again gives the
    // same text, so repeated replay does not drift.
    EXPECT_EQ(MustParse(stmt->String())->String(), rendered);
  }
  // Revoking everything is a flag of its own, since this form has no ON clause and so no privilege
  // level to look at.
  EXPECT_TRUE(MustParse("REVOKE ALL PRIVILEGES, GRANT OPTION FROM u")
                  ->As<RevokeStatement>()
                  ->everything);
}

TEST(AccountTest, PasswordsOnlyInTheConsumedFormAndMasked) {
  auto mask = [](std::string_view pw) { return "hash(" + std::string(pw) + ")"; };
  // Each case holds the input, the plain rendering and the masked one. An account without a
  // password gets no masked text, but a stored form that is empty is still passed to the mask and
  // gives 'hash()'. A missing host is left out in CREATE USER, ALTER USER and SET PASSWORD but
  // written as @'' in GRANT.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"CREATE USER 'a'@'h' IDENTIFIED BY 'pw1', 'b'",
       "CREATE USER 'a'@'h' IDENTIFIED BY 'pw1', 'b'",
       "CREATE USER 'a'@'h' IDENTIFIED BY 'hash(pw1)', 'b'"},
      {"ALTER USER a IDENTIFIED BY 'pw2'", "ALTER USER 'a' IDENTIFIED BY 'pw2'",
       "ALTER USER 'a' IDENTIFIED BY 'hash(pw2)'"},
      {"SET PASSWORD FOR u = 'pw3'", "SET PASSWORD FOR 'u' = 'pw3'",
       "SET PASSWORD FOR 'u' = 'hash(pw3)'"},
      {"GRANT SELECT ON *.* TO u", "GRANT SELECT ON *.* TO 'u'@''",
       "GRANT SELECT ON *.* TO 'u'@''"},
      // The stored form keeps its PASSWORD word through rendering, so the
      // rendering parses back to a stored form and not a clear text.
      {"CREATE USER a IDENTIFIED BY PASSWORD 'f1', b IDENTIFIED BY 'pw4'",
       "CREATE USER 'a' IDENTIFIED BY PASSWORD 'f1', 'b' IDENTIFIED BY 'pw4'",
       "CREATE USER 'a' IDENTIFIED BY PASSWORD 'hash(f1)', 'b' IDENTIFIED BY 'hash(pw4)'"},
      {"ALTER USER IF EXISTS a IDENTIFIED BY PASSWORD ''",
       "ALTER USER IF EXISTS 'a' IDENTIFIED BY PASSWORD ''",
       "ALTER USER IF EXISTS 'a' IDENTIFIED BY PASSWORD 'hash()'"},
  };
  for (const auto& [sql, rendered, masked] : cases) {
    SCOPED_TRACE(sql);
    auto stmt = MustParse(sql);
    EXPECT_EQ(stmt->String(), rendered);
    // String() keeps passwords readable because its output must parse back to the same statement;
    // only this function replaces them, so text meant for display has to come from here.
    EXPECT_EQ(RenderMaskingPasswords(*stmt, mask), masked);
    auto again = MustParse(stmt->String());
    EXPECT_EQ(again->String(), rendered);
  }
  // Statements that would carry a password elsewhere are refused rather
  // than rendered without it.
  EXPECT_EQ(ErrorOf("CHANGE MASTER TO MASTER_PASSWORD = 'x'"),
            "unsupported statement form: CHANGE MASTER TO ... MASTER_PASSWORD");
  EXPECT_EQ(ErrorOf("CREATE SERVER s FOREIGN DATA WRAPPER mysql OPTIONS (PASSWORD 'x')"),
            "unsupported statement form: CREATE SERVER ... PASSWORD");
}

// Pins the exact message for each refused form. A missing piece says what was expected, leftover
// text says "unexpected", and syntax that is recognised but not handled says "unsupported
// statement form" with the part that caused it.
TEST(AdminTest, Errors) {
  // Some cases mark a limit next to an accepted form. 99999999999999999999 does not fit in 64
  // bits, so KILL reports its range rather than its syntax. REVOKE without ON is accepted just for
  // ALL with GRANT OPTION, so ALL alone and SELECT with GRANT OPTION both ask for ON. ALTER USER
  // refuses an empty clear password, although the empty stored form parses in the test above.
  const std::pair<const char*, const char*> cases[] = {
      {"SHOW", "expected what to show after SHOW"},
      {"SHOW TABLES LIKE x", "expected string after LIKE"},
      {"SHOW TABLES WHERE", "expected expression"},
      {"DESCRIBE", "expected table name after DESCRIBE"},
      {"EXPLAIN", "expected statement or table after EXPLAIN"},
      {"RENAME t TO u", "expected TABLE or USER after RENAME"},
      {"RENAME TABLE a b", "expected TO after the table name"},
      {"RENAME TABLE a TO b.c.d", "unexpected '.' after b.c"},
      {"RENAME USER a TO b, c TO d", "unsupported statement form: RENAME USER of several accounts"},
      {"TRUNCATE", "expected table name, got "},
      {"ANALYZE t", "expected TABLE after ANALYZE"},
      {"CHECK TABLE t FOR UPGRADE", "unsupported statement form: CHECK TABLE ... FOR UPGRADE"},
      {"REPAIR TABLE t QUICK", "unexpected QUICK near 'QUICK'"},
      {"LOCK TABLES t", "expected READ or WRITE"},
      {"LOCK TABLES t AS x READ", "unsupported statement form: LOCK TABLES with a table alias"},
      {"UNLOCK t", "expected TABLES after UNLOCK"},
      {"KILL", "expected connection id"},
      {"KILL 1.5", "expected connection id"},
      {"KILL 99999999999999999999", "number out of range: 99999999999999999999"},
      {"KILL @x", "expected connection id"},
      {"FLUSH", "expected PRIVILEGES, LOGS, STATUS, HOSTS or TABLES after FLUSH"},
      {"FLUSH BINARY LOGS", "unsupported statement form: FLUSH BINARY"},
      {"FLUSH TABLES WITH LOCK", "expected READ LOCK after WITH"},
      {"RESET", "expected MASTER, SLAVE or QUERY CACHE after RESET"},
      {"PURGE LOGS TO 'x'", "expected BINARY LOGS after PURGE"},
      {"PURGE BINARY LOGS BEFORE NOW()", "expected date and time string after BEFORE"},
      {"BINLOG", "expected string after BINLOG"},
      {"HELP topic", "expected string after HELP"},
      {"DO", "expected expression"},
      {"LOAD XML INFILE 'f' INTO TABLE t", "unsupported statement form: LOAD XML"},
      {"LOAD DATA INFILE 'f' IGNORE INTO TABLE t",
       "unsupported statement form: LOAD DATA ... IGNORE"},
      {"LOAD DATA INFILE 'f' INTO TABLE t FIELDS OPTIONALLY ENCLOSED BY '\"'",
       "unsupported statement form: LOAD DATA ... OPTIONALLY ENCLOSED BY"},
      {"LOAD DATA INFILE f INTO TABLE t", "expected file name after INFILE"},
      {"LOAD DATA INFILE 'f' INTO TABLE t FIELDS", "expected TERMINATED, ENCLOSED or ESCAPED BY"},
      {"LOAD INDEX INTO CACHE t IGNORE LEAVES",
       "unsupported statement form: LOAD INDEX INTO CACHE ... IGNORE LEAVES"},
      {"HANDLER t", "expected OPEN, READ or CLOSE"},
      {"HANDLER t OPEN AS h", "unsupported statement form: HANDLER ... OPEN with an alias"},
      {"HANDLER t READ idx = (1)", "unsupported statement form: HANDLER ... READ with a key value"},
      {"CACHE INDEX t", "expected IN and a key cache name"},
      {"CHANGE MASTER TO MASTER_HOST = 1", "expected string for MASTER_HOST"},
      {"CHANGE MASTER TO MASTER_PORT = 70000", "expected port number up to 65535"},
      {"CHANGE MASTER TO MASTER_BIND = 'x'",
       "unsupported statement form: CHANGE MASTER TO ... MASTER_BIND"},
      {"START SLAVE UNTIL SQL_AFTER_GTIDS = 'x'",
       "unsupported statement form: START SLAVE ... UNTIL"},
      {"INSTALL PLUGIN p", "expected SONAME"},
      {"CREATE TABLESPACE ts", "expected ADD DATAFILE"},
      {"ALTER TABLESPACE ts DROP DATAFILE 'f'",
       "unsupported statement form: ALTER TABLESPACE ... DROP"},
      {"CREATE SERVER s OPTIONS (HOST 'h')", "expected FOREIGN DATA WRAPPER"},
      {"ALTER SERVER s OPTIONS (SOCKET 'x')", "expected HOST, PORT or USER in server options"},
      {"ALTER DATABASE d ENCRYPTION 'Y'", "unexpected ENCRYPTION near 'ENCRYPTION 'Y''"},
      {"ALTER INSTANCE", "expected an action after ALTER INSTANCE"},
      {"ALTER LOGFILE GROUP lg ADD UNDOFILE 'u'",
       "unsupported statement form: ALTER LOGFILE GROUP ... ADD UNDOFILE"},
      // Accounts.
      {"CREATE USER", "expected user name"},
      {"CREATE USER u IDENTIFIED WITH mysql_native_password",
       "unsupported statement form: IDENTIFIED WITH"},
      {"CREATE USER u IDENTIFIED BY pw", "expected password string after IDENTIFIED BY"},
      {"CREATE USER 'u'@", "expected host name after @"},
      {"ALTER USER u IDENTIFIED BY ''",
       "unsupported statement form: ALTER USER ... IDENTIFIED BY ''"},
      {"SET PASSWORD FOR u", "expected = after SET PASSWORD"},
      {"SET PASSWORD := 'x'", "expected = after SET PASSWORD"},
      {"SET PASSWORD = PASSWORD('x')", "unsupported statement form: SET PASSWORD = PASSWORD(...)"},
      {"GRANT ON *.* TO u", "expected privilege"},
      {"GRANT CREATE TEMPORARY TABLES ON db.* TO u", "unknown privilege: CREATE TEMPORARY"},
      {"GRANT SELECT (a) ON t TO u", "unsupported statement form: column privileges"},
      {"GRANT SELECT ON * TO u",
       "unsupported statement form: privilege level * (write db.* or *.*)"},
      {"GRANT EXECUTE ON PROCEDURE p TO u", "unsupported statement form: routine privileges"},
      {"GRANT SELECT ON t u", "expected TO"},
      {"GRANT SELECT ON t TO u IDENTIFIED BY 'x'",
       "unsupported statement form: GRANT ... IDENTIFIED BY"},
      {"GRANT SELECT ON t TO u WITH ADMIN OPTION", "expected GRANT OPTION after WITH"},
      {"REVOKE SELECT ON t TO u", "expected FROM"},
      {"REVOKE ALL PRIVILEGES FROM u", "expected ON after the privilege list"},
      {"REVOKE SELECT, GRANT OPTION FROM u", "expected ON after the privilege list"},
  };
  for (const auto& [sql, message] : cases) {
    SCOPED_TRACE(sql);
    // The whole message is compared, so rewording an error in the parser means changing its entry
    // here too.
    EXPECT_EQ(ErrorOf(sql), message);
  }
}

// Every statement kind has a node type that renders without crashing when
// nothing is set.
using DropViewStatementASTStatement = DropViewStatementAST;

// Builds one default node for each kind from the statement list macro, which makes a newly listed
// kind part of this test without an edit here.
TEST(AdminTest, EveryEmptyNodeRenders) {
  std::vector<StatementPtr> nodes;
// Pastes Statement onto the kind's name to get the node type. The alias above exists for the one
// kind whose name already ends in StatementAST and would otherwise give an unknown type.
#define BRENVIK_MAKE_NODE_(name) nodes.push_back(std::make_unique<name##Statement>());
  BRENVIK_STATEMENT_KINDS(BRENVIK_MAKE_NODE_)
#undef BRENVIK_MAKE_NODE_
  ASSERT_EQ(nodes.size(), static_cast<size_t>(StatementKind::kLoadIndexIntoCache) + 1);
  // Nodes were added in list order, so position i must equal the numeric kind. The size check
  // before this relies on kLoadIndexIntoCache being the last kind; one added after it makes that
  // check fail until the name is updated.
  for (size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(nodes[i]->kind()), i);
    // Pointers and strings in these nodes are still unset, so every String() has to cope with
    // absent parts and still produce some text.
    EXPECT_FALSE(nodes[i]->String().empty()) << StatementKindName(nodes[i]->kind());
  }
}

}  // namespace
}  // namespace brenvik::sql::parser
