// Statement dispatch, INSERT, REPLACE, UPDATE, DELETE, SET, USE, prepared
// statements and transaction statements.

#include <gtest/gtest.h>

#include "sql/parser/parser.h"

namespace brenvik::sql::parser {
namespace {

// A parse failure is recorded as a non-fatal expectation, with the SQL and the parser's message,
// and null is returned. The calling test therefore keeps running, and one that must not touch a
// null statement has to check first, as StatementKinds does with ASSERT_NE.
std::unique_ptr<Statement> MustParse(const std::string& sql) {
  auto r = ParseSQL(sql);
  EXPECT_TRUE(r.has_value()) << sql << ": " << (r.has_value() ? "" : r.error().message());
  return r.has_value() ? std::move(*r) : nullptr;
}

// Turns either outcome into one comparable string. A rejected statement gives the parser's
// message, after a check that the error kind is kParse. An accepted one gives "no error: " plus
// its rendered SQL, so a table of error cases can also hold statements that must parse, together
// with the exact text they render to.
std::string ErrorOf(const std::string& sql) {
  auto stmt = ParseSQL(sql);
  if (stmt.has_value()) return "no error: " + (*stmt)->String();
  EXPECT_EQ(stmt.error().kind(), common::ErrorKind::kParse);
  return stmt.error().message();
}

TEST(DispatchTest, StatementKinds) {
  // Several spellings share a kind: a leading WITH counts as a select, START TRANSACTION is the
  // same as BEGIN, DROP PREPARE is the same as DEALLOCATE PREPARE, and USE is reported as kSet.
  // Mixed-case rows such as "Begin" pin that keywords match regardless of case.
  const std::pair<const char*, StatementKind> cases[] = {
      {"select 1", StatementKind::kSelect},     {"WITH c AS (SELECT 1) SELECT 1", StatementKind::kSelect},
      {"begin", StatementKind::kBegin},         {"Begin", StatementKind::kBegin},
      {"start transaction", StatementKind::kBegin},
      {"COMMIT", StatementKind::kCommit},       {"ROLLBACK", StatementKind::kRollback},
      {"ROLLBACK TO SAVEPOINT s", StatementKind::kRollbackToSavepoint},
      {"SAVEPOINT s", StatementKind::kSavepoint},
      {"RELEASE SAVEPOINT s", StatementKind::kReleaseSavepoint},
      {"USE db", StatementKind::kSet},          {"SET a = 1", StatementKind::kSet},
      {"INSERT INTO t VALUES (1)", StatementKind::kInsert},
      {"REPLACE INTO t VALUES (1)", StatementKind::kReplace},
      {"UPDATE t SET a = 1", StatementKind::kUpdate},
      {"DELETE FROM t", StatementKind::kDelete},
      {"PREPARE s FROM 'SELECT 1'", StatementKind::kPrepare},
      {"EXECUTE s", StatementKind::kExecute},   {"DEALLOCATE PREPARE s", StatementKind::kDeallocate},
      {"DROP PREPARE s", StatementKind::kDeallocate},
  };
  for (const auto& [sql, kind] : cases) {
    SCOPED_TRACE(sql);
    auto stmt = MustParse(sql);
    // ASSERT_NE leaves the whole test, so rows after the first unparsable statement are not
    // checked; a wrong kind only fails its own row.
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(stmt->kind(), kind);
  }
}

TEST(DispatchTest, Errors) {
  // Messages are compared exactly, numbers included. Empty and blank input must give the same
  // message, and `select` in backquotes must fail just as the plain name call_me does, because
  // quoting stops it from acting as a keyword. The last two rows show that one call accepts one
  // statement: whatever follows it is reported by its first token and then the remaining text.
  const std::pair<const char*, const char*> cases[] = {
      {"", "expected keyword, got 1"},
      {"   ", "expected keyword, got 1"},
      {"call_me(1)", "expected keyword, got 3"},
      {"`select` 1", "expected keyword, got 3"},
      {"'x'", "expected keyword, got 4"},
      {"(SELECT 1)", "expected keyword, got 9"},
      {"AND", "unsupported statement: AND"},
      {"TABLE t", "unsupported statement: TABLE"},
      {"OR x", "unsupported statement: OR"},
      {"START x", "expected TRANSACTION after START"},
      {"RELEASE s", "expected SAVEPOINT after RELEASE"},
      {"ROLLBACK TO", "expected savepoint name"},
      {"SAVEPOINT select", "expected savepoint name"},
      {"COMMIT now", "unexpected now near 'now'"},
      {"BEGIN; BEGIN", "unexpected BEGIN near 'BEGIN'"},
  };
  for (const auto& [sql, message] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ErrorOf(sql), message);
  }
}

TEST(DispatchTest, RollbackToKeepsTheSavepoint) {
  // The backquoted name has to keep its capitals and its space, although the keywords around it
  // are lower case.
  auto stmt = MustParse("rollback to savepoint `My Point`");
  const auto* r = stmt->As<RollbackToSavepointStatement>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->name, "My Point");
  // The savepoint form is a node type of its own, so code that looks for RollbackStatement cannot
  // mistake a partial rollback for a full one.
  EXPECT_EQ(stmt->As<RollbackStatement>(), nullptr);
}

TEST(InsertTest, Fields) {
  auto stmt = MustParse("INSERT INTO shop.items (id, status) VALUES (1, 'a'), (DEFAULT, NULL)");
  const auto* ins = stmt->As<InsertStatement>();
  // A qualified table is held as one dotted string, not as separate schema and table parts.
  EXPECT_EQ(ins->table->name, "shop.items");
  EXPECT_EQ(ins->columns, (std::vector<std::string>{"id", "status"}));
  ASSERT_EQ(ins->values.size(), 2u);
  // Values are indexed by row and then by column, so this is the first value of the second row.
  // DEFAULT and NULL become distinct nodes, which lets a consumer tell a request for the column
  // default from an explicit null.
  EXPECT_TRUE(ins->values[1][0]->Is<DefaultExpr>());
  EXPECT_TRUE(ins->values[1][1]->Is<NullLit>());
  // The word user is accepted as a table name without quotes.
  auto user = MustParse("INSERT INTO user VALUES (1)");
  EXPECT_EQ(user->As<InsertStatement>()->table->name, "user");
  // INTO is optional after REPLACE, and the result is a ReplaceStatement, not an InsertStatement.
  auto replace = MustParse("REPLACE t (a) VALUES (2)");
  const auto* rep = replace->As<ReplaceStatement>();
  EXPECT_EQ(rep->table->name, "t");
  EXPECT_EQ(rep->values.size(), 1u);
}

TEST(InsertTest, LargeMultiRowInsert) {
  std::string sql = "INSERT INTO t (a, b) VALUES ";
  // The first row is written as "(0, 'v')" and later ones as ", (1, 'v')" and so on. This spacing
  // matches the renderer's own, which the round-trip comparison below depends on.
  for (int i = 0; i < 20000; ++i) sql += (i ? ", (" : "(") + std::to_string(i) + ", 'v')";
  auto stmt = MustParse(sql);
  // Rows are siblings, so 20000 of them must not count toward the 256-level nesting limit or the
  // 1000-level height limit that the expression tests pin.
  EXPECT_EQ(stmt->As<InsertStatement>()->values.size(), 20000u);
  EXPECT_EQ(stmt->String(), sql);
}

TEST(DmlTest, Errors) {
  // Rows whose expected text starts with "no error:" are statements that must be accepted, and
  // what follows is their rendering; && for instance comes back as AND. INSERT takes a bare SELECT
  // as its source but refuses a parenthesised one. UPDATE and DELETE take no alias, ORDER BY or
  // LIMIT, and a SET target must be an unqualified column. DEFAULT is valid only as a whole value,
  // so DEFAULT + 1 fails.
  const std::pair<const char*, const char*> cases[] = {
      {"INSERT INTO t VALUES (1,,2)", "expected expression"},
      {"INSERT INTO t VALUES (1", "expected , or ) in row values"},
      {"INSERT INTO t VALUES", "expected ( before row values"},
      {"INSERT INTO t", "expected VALUES"},
      {"INSERT INTO VALUES (1)", "expected table name after INSERT"},
      {"INSERT INTO t (a, 1) VALUES (1)", "expected column name"},
      {"INSERT INTO t (a b) VALUES (1)", "expected , or ) in column list"},
      {"INSERT IGNORE INTO t VALUES (1)", "unsupported statement form: INSERT IGNORE"},
      {"INSERT INTO t SELECT a FROM u", "no error: INSERT INTO t SELECT a FROM u"},
      {"INSERT INTO t (SELECT a FROM u)", "unsupported statement form: INSERT ... (SELECT ...)"},
      {"INSERT INTO t (a) SELECT 1 UNION SELECT 2", "no error: INSERT INTO t (a) SELECT 1 UNION SELECT 2"},
      {"INSERT INTO t SET a = 1", "unsupported statement form: INSERT ... SET"},
      {"INSERT INTO t VALUES (1) ON DUPLICATE KEY UPDATE a = 2",
       "unsupported statement form: INSERT ... ON DUPLICATE KEY UPDATE"},
      {"REPLACE INTO t (a) (SELECT 1)", "unsupported statement form: REPLACE ... (SELECT ...)"},
      {"INSERT INTO t VALUES (DEFAULT + 1)", "expected expression"},
      {"UPDATE t x SET a = 1", "expected SET clause"},
      {"UPDATE t SET a 1", "expected '=' after column name"},
      {"UPDATE t SET t.a = 1", "expected '=' after column name"},
      {"UPDATE select SET a = 1", "expected table name after UPDATE"},
      {"UPDATE t SET WHERE a = 1", "expected column name in SET clause"},
      {"UPDATE t SET a = 1 WHER a = 2", "unexpected WHER near 'WHER a = 2'"},
      {"UPDATE t SET a = 1 ORDER BY a LIMIT 1", "unexpected ORDER near 'ORDER BY a LIMIT 1'"},
      {"UPDATE t SET a = 1 WHERE a = 1 && b = 2", "no error: UPDATE t SET a = 1 WHERE a = 1 AND b = 2"},
      {"DELETE t", "expected FROM after DELETE"},
      {"DELETE FROM where", "expected table name after DELETE FROM"},
      {"DELETE FROM t x WHERE a = 1", "unexpected x near 'x WHERE a = 1'"},
      {"DELETE FROM t WHERE a = 1 LIMIT 1", "unexpected LIMIT near 'LIMIT 1'"},
      {"DELETE FROM t WHERE a IS TRUE", "no error: DELETE FROM t WHERE a IS TRUE"},
  };
  for (const auto& [sql, message] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ErrorOf(sql), message);
  }
}

TEST(SetTest, Assignments) {
  // One statement mixes four ways to write an assignment: a scope keyword, a user variable with
  // :=, a scope given by the @@session. prefix, and NAMES.
  auto stmt = MustParse("SET GLOBAL max_connections = 100, @u := 'x', @@session.sql_mode = DEFAULT, NAMES utf8");
  const auto* set = stmt->As<SetStatement>();
  ASSERT_EQ(set->assignments.size(), 4u);
  // VarName() describes the first assignment and puts the scope in front, so GLOBAL
  // max_connections reads "@@global.max_connections".
  EXPECT_EQ(set->VarName(), "@@global.max_connections");
  EXPECT_EQ(set->assignments[0].scope, SetScope::kGlobal);
  EXPECT_EQ(set->assignments[0].value->String(), "100");
  EXPECT_EQ(set->assignments[1].scope, SetScope::kUser);
  // The @ is dropped from the stored name; the kUser scope carries that information instead.
  EXPECT_EQ(set->assignments[1].name, "u");
  EXPECT_EQ(set->assignments[2].scope, SetScope::kSession);
  EXPECT_TRUE(set->assignments[2].value->Is<DefaultExpr>());
  // For NAMES, the kind marks the form and the name field holds the character set.
  EXPECT_EQ(set->assignments[3].kind, SetAssignmentKind::kNames);
  EXPECT_EQ(set->assignments[3].name, "utf8");
  // USE shares the SetStatement type but fills its database field. Rendering has to give back the
  // USE form, with the case of the name kept.
  auto use = MustParse("USE Shop");
  EXPECT_EQ(use->As<SetStatement>()->VarName(), "DATABASE");
  EXPECT_EQ(use->As<SetStatement>()->database, "Shop");
  EXPECT_EQ(use->String(), "USE Shop");
}

TEST(SetTest, Errors) {
  // A trailing comma demands another assignment, so "SET x = 1," fails on the missing variable
  // name and not on the comma.
  const std::pair<const char*, const char*> cases[] = {
      {"SET", "expected variable name"},
      {"SET x", "expected '=' after variable name"},
      {"SET x = ", "expected expression"},
      {"SET x = 1,", "expected variable name"},
      {"SET x = -", "expected expression"},
      {"SET @ = 1", "expected variable name"},
      {"SET NAMES", "expected character set name"},
      {"SET x = 1 2", "unexpected 2 near '2'"},
      {"USE", "expected database name after USE"},
      {"USE a b", "unexpected b near 'b'"},
  };
  for (const auto& [sql, message] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ErrorOf(sql), message);
  }
}

TEST(PrepareTest, FieldsAndErrors) {
  auto prep = MustParse("PREPARE s FROM 'SELECT * FROM t WHERE a = ? AND b = ''x'' AND c = \\'\\\\n\\''");
  const auto* p = prep->As<PrepareStatement>();
  EXPECT_EQ(p->name, "s");
  EXPECT_EQ(p->query, "SELECT * FROM t WHERE a = ? AND b = 'x' AND c = '\\n'");
  // Rendering must escape quotes and backslashes again, or the second parse would give a different
  // query.
  auto again = MustParse(prep->String());
  EXPECT_EQ(again->As<PrepareStatement>()->query, p->query);

  auto from_var = MustParse("PREPARE s FROM @Text");
  EXPECT_EQ(from_var->As<PrepareStatement>()->from_variable, "Text");
  // Rendering has to be stable: parsing the rendered text and rendering it again must give the
  // same text.
  EXPECT_EQ(from_var->String(), MustParse(from_var->String())->String());

  auto exec = MustParse("EXECUTE s USING @a, @b");
  const auto* e = exec->As<ExecuteStatement>();
  ASSERT_EQ(e->args.size(), 2u);
  // Arguments of USING are ordinary column references that keep the @ in their name, unlike
  // from_variable above, which drops it.
  EXPECT_EQ(e->args[1]->As<ColumnRef>()->name, "@b");

  // FROM is not taken as a statement name, and a system variable such as @@v is refused as the
  // text source although @Text is accepted. USING needs at least one argument.
  const std::pair<const char*, const char*> cases[] = {
      {"PREPARE FROM 'x'", "expected statement name after PREPARE"},
      {"PREPARE s FROM @@v", "expected statement text after FROM"},
      {"PREPARE s FROM 1", "expected statement text after FROM"},
      {"EXECUTE", "expected statement name after EXECUTE"},
      {"EXECUTE s USING", "expected expression"},
      {"DEALLOCATE PREPARE", "expected statement name after DEALLOCATE"},
  };
  for (const auto& [sql, message] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(ErrorOf(sql), message);
  }
}

TEST(DeclaredNodesTest, EveryStatementKindRendersWhenEmpty) {
  // Nodes built with no field set still render without crashing.
  std::vector<StatementPtr> nodes;
  // These nodes are built directly, without the parser, so String() has to cope with fields that
  // were never filled in.
  nodes.push_back(std::make_unique<CreateTableStatement>());
  nodes.push_back(std::make_unique<CreateViewStatement>());
  nodes.push_back(std::make_unique<AlterTableStatement>());
  nodes.push_back(std::make_unique<ShowStatement>());
  nodes.push_back(std::make_unique<GrantStatement>());
  nodes.push_back(std::make_unique<CreateUserStatement>());
  nodes.push_back(std::make_unique<CallStatement>());
  nodes.push_back(std::make_unique<KillStatement>());
  nodes.push_back(std::make_unique<DropViewStatementAST>());
  for (const StatementPtr& n : nodes) {
    EXPECT_FALSE(n->String().empty()) << StatementKindName(n->kind());
  }
  // The expected names are the enumerator without its k plus "Statement", except for
  // kDropViewStatementAST, which gets no second suffix.
  EXPECT_EQ(StatementKindName(StatementKind::kSelect), "SelectStatement");
  EXPECT_EQ(StatementKindName(StatementKind::kDropViewStatementAST), "DropViewStatementAST");
  EXPECT_EQ(StatementKindName(StatementKind::kLoadIndexIntoCache), "LoadIndexIntoCacheStatement");
}

}  // namespace
}  // namespace brenvik::sql::parser
