// The select short-cuts the session answers itself, and their answers.
#include "introspection/select_shortcut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "introspection/introspection.h"

namespace brenvik::introspection {
namespace {

TEST(MatchShortcutSelectTest, AcceptsOnlyTheExactForms) {
  struct Case {
    std::string statement;
    bool matches;
  };
  // A list may hold several system variables, each with an optional alias, but no other expression
  // beside them. DATABASE() and VERSION() must stand alone. LIMIT takes a single number, so the
  // form with an offset is turned down, as is a variable name of three parts.
  const std::vector<Case> cases = {
      {"SELECT DATABASE()", true},
      {"select schema();", true},
      {"SELECT VERSION() AS v LIMIT 1", true},
      {"SELECT @@version_comment LIMIT 1", true},
      {"select @@session.autocommit", true},
      {"SELECT @@a, @@GLOBAL.b AS x, @@c `y`, @@d 'z'", true},
      {"SELECT /* why not */ @@version", true},
      {"SELECT @x", false},
      {"SELECT 1, @@version", false},
      {"SELECT @@version, 1", false},
      {"SELECT @@version FROM dual", false},
      {"SELECT DATABASE(), VERSION()", false},
      {"SELECT * FROM t WHERE db = DATABASE()", false},
      {"SELECT VERSION() + 1", false},
      {"SELECT @@version LIMIT 1, 2", false},
      {"SELECT @@version LIMIT x", false},
      {"SELECT @@a.b.c", false},
      {"SELECT @@", false},
      {"SELECT", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchShortcutSelect(c.statement).has_value(), c.matches) << c.statement;
  }
}

TEST(MatchShortcutSelectTest, ReadsNamesAliasesAndLimit) {
  // The scope word and the @@ are dropped from the name, but its case is kept, so @@Port reads as
  // "Port". An item without an alias gets an empty string, and LIMIT 0 is kept as a real limit.
  auto s = MatchShortcutSelect("SELECT @@GLOBAL.max_connections AS m, @@Port LIMIT 0");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->kind, ShortcutKind::kSystemVariables);
  ASSERT_EQ(s->items.size(), 2u);
  EXPECT_EQ(s->items[0].name, "max_connections");
  EXPECT_EQ(s->items[0].alias, "m");
  EXPECT_EQ(s->items[1].name, "Port");
  EXPECT_EQ(s->items[1].alias, "");
  EXPECT_EQ(s->limit, 0u);
}

// Sets just the database and port; the other fields keep their defaults, and tests change their
// own copy.
IntrospectionContext Context() {
  IntrospectionContext ctx;
  ctx.database = "shop";
  ctx.port = 4406;
  return ctx;
}

TEST(IntrospectionAnswersTest, SystemVariablesOneColumnPerVariable) {
  auto s = MatchShortcutSelect("SELECT @@version_comment LIMIT 1");
  ASSERT_TRUE(s.has_value());
  auto rs = AnswerSelectSystemVariables(Context(), *s);
  ASSERT_TRUE(rs.has_value());
  ASSERT_EQ(rs->columns.size(), 1u);
  // Without an alias the heading is the variable as written, with its @@; with one, as for @@port
  // below, the alias replaces it.
  EXPECT_EQ(rs->columns[0].name, "@@version_comment");
  ASSERT_EQ(rs->rows.size(), 1u);
  EXPECT_EQ(rs->rows[0][0].data, "Brenvik Server");

  s = MatchShortcutSelect("SELECT @@version, @@port AS p, @@autocommit");
  ASSERT_TRUE(s.has_value());
  IntrospectionContext ctx = Context();
  // A session setting has to come from the context: switched off here, it must read back as the
  // text "0".
  ctx.autocommit = false;
  rs = AnswerSelectSystemVariables(ctx, *s);
  ASSERT_TRUE(rs.has_value());
  ASSERT_EQ(rs->columns.size(), 3u);
  EXPECT_EQ(rs->columns[0].name, "@@version");
  // "5.7.0-brenvik" has 13 characters, so the length is 13 * 4 = 52 bytes.
  EXPECT_EQ(rs->columns[0].column_length, 13u * 4);  // characters of four bytes
  EXPECT_EQ(rs->columns[1].name, "p");
  ASSERT_EQ(rs->rows.size(), 1u);
  EXPECT_EQ(rs->rows[0][0].data, "5.7.0-brenvik");
  EXPECT_EQ(rs->rows[0][1].data, "4406");
  EXPECT_EQ(rs->rows[0][2].data, "0");

  s = MatchShortcutSelect("SELECT @@version LIMIT 0");
  // LIMIT 0 leaves a successful answer without rows, not an error.
  EXPECT_TRUE(AnswerSelectSystemVariables(ctx, *s)->rows.empty());
}

TEST(IntrospectionAnswersTest, UnknownSystemVariableIsAnError) {
  // The matcher judges form alone, so it accepts the unknown name. The answer then fails as a
  // whole, even though @@version before it is known.
  auto s = MatchShortcutSelect("SELECT @@version, @@no_such_variable");
  ASSERT_TRUE(s.has_value());
  auto rs = AnswerSelectSystemVariables(Context(), *s);
  ASSERT_FALSE(rs.has_value());
  EXPECT_EQ(rs.error().kind(), common::ErrorKind::kUnknownSystemVariable);
  EXPECT_EQ(rs.error().message(), "Unknown system variable 'no_such_variable'");
}

TEST(IntrospectionAnswersTest, DatabaseAndVersion) {
  auto db = MatchShortcutSelect("SELECT SCHEMA()");
  ASSERT_TRUE(db.has_value());
  protocol::ResultSet rs = AnswerSelectDatabase(Context(), *db);
  // SCHEMA() is answered under the heading DATABASE(), whichever spelling the client used.
  EXPECT_EQ(rs.columns[0].name, "DATABASE()");
  EXPECT_EQ(rs.rows[0][0].data, "shop");
  EXPECT_FALSE(rs.rows[0][0].is_null);

  // A default context has no database selected, which must answer as NULL and not as an empty
  // string.
  IntrospectionContext none;
  rs = AnswerSelectDatabase(none, *db);
  EXPECT_TRUE(rs.rows[0][0].is_null);

  // The alias is given without AS and still becomes the heading.
  auto v = MatchShortcutSelect("SELECT VERSION() ver");
  ASSERT_TRUE(v.has_value());
  rs = AnswerVersion(*v);
  EXPECT_EQ(rs.columns[0].name, "ver");
  EXPECT_EQ(rs.rows[0][0].data, "5.7.0-brenvik");
}

}  // namespace
}  // namespace brenvik::introspection
