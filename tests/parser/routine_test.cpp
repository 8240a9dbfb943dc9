// Stored procedures and functions, triggers, events and CALL: fields, the
// body as an exact source slice, and the errors.

#include <gtest/gtest.h>

#include "parser/parser_test_util.h"

namespace brenvik::sql::parser {
namespace {

// One statement carries a long list of header options, so the test shows that they can be combined
// and that each lands in its own field. The closing String() check then proves that the header is
// rebuilt from those fields while the body is pasted back as it was written.
TEST(RoutineTest, ProcedureFields) {
  auto stmt = MustParse(
      "CREATE OR REPLACE PROCEDURE IF NOT EXISTS shop.p(IN a INT UNSIGNED, OUT status VARCHAR(20) "
      "CHARACTER SET "
      "utf8, INOUT c DECIMAL(8, 2), d ENUM('x','y')) COMMENT 'daily job' DETERMINISTIC MODIFIES "
      "SQL DATA "
      "SQL SECURITY INVOKER\nbegin\n  SELECT \"a  b\";  -- kept\nEND");
  // As<> gives a null pointer when the statement is of another kind. ASSERT_NE ends the test
  // there, before the pointer is used.
  const auto* p = stmt->As<CreateProcedureStatement>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "shop.p");
  EXPECT_TRUE(p->or_replace);
  EXPECT_TRUE(p->if_not_exists);
  // The size is asserted, not just expected, because the checks below index up to params[3] and
  // would read past the end of a shorter list.
  ASSERT_EQ(p->params.size(), 4u);
  EXPECT_EQ(p->params[0].name, "a");
  EXPECT_EQ(p->params[0].type, StoredProcParamType::kIn);
  // UNSIGNED is part of the type: the value checks read it.
  EXPECT_EQ(p->params[0].data_type, "INT UNSIGNED");
  // STATUS is accepted as a plain name here, but the rendered text below puts it in back quotes,
  // whereas a, c and d stay bare.
  EXPECT_EQ(p->params[1].name, "status");
  EXPECT_EQ(p->params[1].type, StoredProcParamType::kOut);
  // The source goes on with CHARACTER SET utf8. That clause is parsed without error but stays out
  // of the type text, and so out of the rendered parameter too.
  EXPECT_EQ(p->params[1].data_type, "VARCHAR(20)");
  EXPECT_EQ(p->params[2].type, StoredProcParamType::kInOut);
  // The source has a space after the comma, "DECIMAL(8, 2)". The type is normalised instead of
  // sliced from the source, so equal types compare equal whatever their spacing.
  EXPECT_EQ(p->params[2].data_type, "DECIMAL(8,2)");
  // Parameter d names no mode, so it gets the default kIn. Rendering makes the default explicit:
  // "d ENUM('x','y')" comes back as "IN d ENUM('x','y')".
  EXPECT_EQ(p->params[3].type, StoredProcParamType::kIn);
  EXPECT_EQ(p->params[3].data_type, "ENUM('x','y')");
  EXPECT_EQ(p->comment, "daily job");
  EXPECT_TRUE(p->deterministic);
  // The access clause is stored as its full wording with single spaces, and is rendered straight
  // from that text.
  EXPECT_EQ(p->sql_data_access, "MODIFIES SQL DATA");
  // The body is the source slice: spacing, letter case, quotes and comments.
  EXPECT_EQ(p->body, "begin\n  SELECT \"a  b\";  -- kept\nEND");
  // Rendered once, without a second BEGIN ... END around it.
  EXPECT_EQ(stmt->String(),
            "CREATE OR REPLACE PROCEDURE IF NOT EXISTS `shop`.`p`(IN a INT UNSIGNED, OUT `status` VARCHAR(20), "
            "INOUT c "
            "DECIMAL(8,2), IN d ENUM('x','y')) COMMENT 'daily job' DETERMINISTIC MODIFIES SQL DATA "
            "begin\n  "
            "SELECT \"a  b\";  -- kept\nEND");
}

// The function form differs from the procedure form in two ways: a RETURNS type is stored, and
// parameters are written without a mode.
TEST(RoutineTest, FunctionFields) {
  auto stmt = MustParse(
      "CREATE FUNCTION f(x INT, y text) RETURNS DECIMAL(10,2) UNSIGNED NOT DETERMINISTIC "
      "RETURN x + 1");
  const auto* f = stmt->As<CreateFunctionStatement>();
  ASSERT_NE(f, nullptr);
  // The attribute after the closing bracket belongs to the return type, just as it does for a
  // parameter. The type therefore ends before NOT DETERMINISTIC, not at the bracket.
  EXPECT_EQ(f->return_type, "DECIMAL(10,2) UNSIGNED");
  EXPECT_FALSE(f->deterministic);
  ASSERT_EQ(f->params.size(), 2u);
  // The source spells the type "text". Type names are stored in upper case, unlike the body, which
  // keeps its letter case.
  EXPECT_EQ(f->params[1].data_type, "TEXT");
  // A body need not be a BEGIN block. A single statement is captured from its first token to its
  // last.
  EXPECT_EQ(f->body, "RETURN x + 1");
}

// A routine body from its first token to the END that closes it.
TEST(RoutineTest, BodyCapture) {
  // A null second member means that the body must come back exactly as written, which holds for
  // every row except the first, where the text is spelled out. The rows mix blocks, loops, labels
  // and CASE because each has its own END, and capture must stop only at the outermost one. In the
  // second row the first "END;" closes the inner BEGIN, so "SELECT x; END" still belongs to the
  // body.
  const std::pair<const char*, const char*> cases[] = {
      {"BEGIN END", "BEGIN END"},
      {"BEGIN DECLARE x INT; BEGIN SET x = 1; END; SELECT x; END", nullptr},
      {"BEGIN WHILE i > 0 DO SET i = i - 1; END WHILE; END", nullptr},
      {"BEGIN IF a THEN SELECT 1; ELSEIF b THEN SELECT 2; ELSE BEGIN SELECT 3; END; END IF; END",
       nullptr},
      {"BEGIN REPEAT SET i = i + 1; UNTIL i > 5 END REPEAT; END", nullptr},
      {"lbl: BEGIN l2: LOOP LEAVE l2; END LOOP l2; END lbl", nullptr},
      {"BEGIN CASE v WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE; END", nullptr},
      // The END of a CASE expression closes the CASE, not the body.
      {"BEGIN SELECT CASE WHEN a THEN 1 ELSE 2 END; SET x = CASE a WHEN 1 THEN 2 END; END",
       nullptr},
      // Strings and back-quoted names spelled BEGIN or END count for nothing.
      {"BEGIN SELECT 'END', `end`, \"begin\"; END", nullptr},
      {"BEGIN SET x = IF(a, 1, 2); RETURN x; END", nullptr},
      {"bEgIn\n  # comment END\n  SELECT 1; /* END */\nEnD", nullptr},
      {"SELECT 1", nullptr},
      {"SELECT CASE WHEN a THEN 'b' END FROM t", nullptr},
      {"IF a THEN SELECT 1; END IF", nullptr},
  };
  for (const auto& [body, expected] : cases) {
    // Names the body in the output of a failing check, since all rows share the same assertion
    // lines.
    SCOPED_TRACE(body);
    // The body is the last thing in the statement, so here it ends with the input.
    auto stmt = MustParse(std::string("CREATE PROCEDURE p() ") + body);
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(stmt->As<CreateProcedureStatement>()->body, expected ? expected : body);
    // The same body is tried behind a trigger header, this time with a semicolon after it. That
    // semicolon ends the statement and must not be captured: "SELECT 1;" yields "SELECT 1", while
    // the semicolons inside a block stay.
    auto trigger =
        MustParse(std::string("CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW ") + body + ";");
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->As<CreateTriggerStatement>()->body, expected ? expected : body);
  }
}

// Covers the trigger header: timing, event and table are separate fields, and the action after FOR
// EACH ROW is kept as text.
TEST(TriggerTest, Fields) {
  auto stmt = MustParse(
      "CREATE OR REPLACE TRIGGER shop.t AFTER DELETE ON shop.logs FOR EACH ROW "
      "DELETE FROM archive WHERE id = OLD.id");
  const auto* t = stmt->As<CreateTriggerStatement>();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->or_replace);
  // A qualified name is kept as one dotted string, for the trigger and for its table alike.
  EXPECT_EQ(t->name, "shop.t");
  EXPECT_EQ(t->table_name, "shop.logs");
  EXPECT_EQ(t->timing, TriggerTiming::kAfter);
  EXPECT_EQ(t->event, TriggerEvent::kDelete);
  EXPECT_EQ(t->body, "DELETE FROM archive WHERE id = OLD.id");
  // A second trigger covers UPDATE and an unqualified table whose name, status, is also a keyword
  // elsewhere in the grammar.
  auto update = MustParse("CREATE TRIGGER u BEFORE UPDATE ON status FOR EACH ROW SET NEW.a = 1");
  EXPECT_EQ(update->As<CreateTriggerStatement>()->event, TriggerEvent::kUpdate);
  EXPECT_EQ(update->As<CreateTriggerStatement>()->table_name, "status");
}

// Event clauses have no brackets around them, so each one ends where the next keyword starts. The
// statements here put several side by side to check those borders.
TEST(EventTest, Fields) {
  auto stmt = MustParse(
      "CREATE EVENT IF NOT EXISTS db.e ON SCHEDULE EVERY 1 DAY STARTS CURRENT_TIMESTAMP + INTERVAL "
      "1 HOUR "
      "ON COMPLETION PRESERVE DISABLE ON SLAVE COMMENT 'nightly' DO BEGIN DELETE FROM logs; END");
  const auto* e = stmt->As<CreateEventStatement>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, "db.e");
  EXPECT_TRUE(e->if_not_exists);
  // The schedule runs on through STARTS and its interval arithmetic, and stops at the ON of ON
  // COMPLETION.
  EXPECT_EQ(e->schedule, "EVERY 1 DAY STARTS CURRENT_TIMESTAMP + INTERVAL 1 HOUR");
  EXPECT_EQ(e->on_completion, "PRESERVE");
  // DISABLE ON SLAVE is a single choice folded into one status word. Its ON must be read as part
  // of DISABLE, not as the start of another ON clause.
  EXPECT_EQ(e->status, "SLAVESIDE_DISABLED");
  EXPECT_EQ(e->comment, "nightly");
  // The semicolon before END is inside the block, so it remains in the stored text.
  EXPECT_EQ(e->do_body, "BEGIN DELETE FROM logs; END");

  // ALTER EVENT takes the same schedule, status and body clauses as CREATE EVENT, plus RENAME TO.
  // The schedule has to end at RENAME here, and the new name at ENABLE.
  auto alter =
      MustParse("ALTER EVENT e ON SCHEDULE AT '2030-01-01' RENAME TO e2 ENABLE DO SELECT 1");
  const auto* a = alter->As<AlterEventStatement>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->schedule, "AT '2030-01-01'");
  EXPECT_EQ(a->rename_to, "e2");
  EXPECT_EQ(a->status, "ENABLED");
  EXPECT_EQ(a->do_body, "SELECT 1");
  auto drop = MustParse("DROP EVENT IF EXISTS db.e");
  EXPECT_EQ(drop->As<DropEventStatement>()->name, "db.e");
  EXPECT_TRUE(drop->As<DropEventStatement>()->if_exists);
}

// CALL arguments are parsed into expression trees, unlike routine bodies, which are kept as text.
TEST(CallTest, NameAndArguments) {
  auto stmt = MustParse("call shop.p(1, 'x', @v, a + 1)");
  const auto* c = stmt->As<CallStatement>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->proc_name, "shop.p");
  ASSERT_EQ(c->args.size(), 4u);
  // The fourth argument is a whole expression, so the comma alone separates arguments and "a + 1"
  // counts as one.
  EXPECT_EQ(c->args[3]->String(), "a + 1");
  // The brackets may be left out, which gives an empty argument list. The temporary statement
  // lives until the end of this full expression, so the pointer into it is still valid when args
  // is read.
  EXPECT_TRUE(MustParse("CALL p")->As<CallStatement>()->args.empty());
  // ALTER FUNCTION has no body. It reads the same COMMENT and data access options as the create
  // forms.
  auto alter = MustParse("ALTER FUNCTION f COMMENT 'x' CONTAINS SQL");
  EXPECT_EQ(alter->As<AlterFunctionStatement>()->comment, "x");
  EXPECT_EQ(alter->As<AlterFunctionStatement>()->sql_data_access, "CONTAINS SQL");
}

// Each row pairs a statement with the exact message it must produce, so rewording a parser message
// means changing the row as well.
TEST(RoutineTest, Errors) {
  // Rows that start with "no error:" are accepted statements followed by their rendering. They sit
  // beside refused ones to mark the border: status may name a procedure or trigger, select may
  // not. In the row with "BEGIN IF a THEN SELECT 1; END", one END cannot close both the IF and the
  // BEGIN, so the body counts as unclosed. For a bare CALL the message ends in "got " because no
  // token is left to quote.
  const std::pair<const char*, const char*> cases[] = {
      {"CREATE PROCEDURE status() SELECT 1", "no error: CREATE PROCEDURE `status`() SELECT 1"},
      {"CREATE PROCEDURE select() SELECT 1", "expected procedure name, got SELECT"},
      {"CREATE FUNCTION 'f'() RETURNS INT RETURN 1", "expected function name, got f"},
      {"CREATE PROCEDURE p SELECT 1", "expected ( after the procedure name"},
      {"CREATE PROCEDURE p()", "expected procedure body"},
      {"CREATE PROCEDURE p(IN) SELECT 1", "expected parameter name"},
      {"CREATE PROCEDURE p(a) SELECT 1", "expected column type"},
      {"CREATE PROCEDURE p(a INT SELECT 1", "expected , or ) in parameter list"},
      {"CREATE PROCEDURE p() BEGIN SELECT 1;", "expected END to close the procedure body"},
      {"CREATE PROCEDURE p() BEGIN IF a THEN SELECT 1; END",
       "expected END to close the procedure body"},
      {"CREATE PROCEDURE p() BEGIN END; SELECT 2", "unexpected SELECT near 'SELECT 2'"},
      {"CREATE PROCEDURE p() SELECT 1; SELECT 2", "unexpected SELECT near 'SELECT 2'"},
      // Two minus signs at the end of a body would read back as a comment.
      {"CREATE PROCEDURE p() SELECT 1 ---- x", "expected expression after -"},
      {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY ---- x\nDO SELECT 1", "expected expression after -"},
      {"CREATE PROCEDURE p() SQL SECURITY NOBODY SELECT 1",
       "expected DEFINER or INVOKER after SQL SECURITY"},
      {"CREATE FUNCTION f(IN x INT) RETURNS INT RETURN x",
       "function parameters take no IN, OUT or INOUT"},
      {"CREATE FUNCTION f() RETURN 1", "expected RETURNS in function definition"},
      {"CREATE FUNCTION f() RETURNS 1", "expected column type"},
      {"CREATE PROCEDURE a.b.c() SELECT 1", "unexpected '.' after a.b"},
      {"CREATE TRIGGER status BEFORE INSERT ON t FOR EACH ROW SET @a = 1",
       "no error: CREATE TRIGGER `status` BEFORE INSERT ON t FOR EACH ROW SET @a = 1"},
      {"CREATE TRIGGER select BEFORE INSERT ON t FOR EACH ROW SET @a = 1",
       "expected trigger name, got SELECT"},
      {"CREATE TRIGGER t ON x FOR EACH ROW SET @a = 1", "expected BEFORE or AFTER"},
      {"CREATE TRIGGER t BEFORE ON x FOR EACH ROW SET @a = 1", "expected INSERT, UPDATE or DELETE"},
      {"CREATE TRIGGER t BEFORE INSERT x FOR EACH ROW SET @a = 1",
       "expected ON after the trigger event"},
      {"CREATE TRIGGER t BEFORE INSERT ON x SET @a = 1", "expected FOR EACH ROW"},
      {"CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW FOLLOWS u SET @a = 1",
       "unsupported statement form: CREATE TRIGGER ... FOLLOWS"},
      {"CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW PRECEDES u SET @a = 1",
       "unsupported statement form: CREATE TRIGGER ... PRECEDES"},
      {"CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET NEW.a = 1; SET NEW.b = 2",
       "unexpected SET near 'SET NEW.b = 2'"},
      {"CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW", "expected trigger body"},
      {"CREATE EVENT e DO SELECT 1", "expected ON SCHEDULE"},
      {"CREATE EVENT e ON SCHEDULE DO SELECT 1", "expected AT or EVERY after ON SCHEDULE"},
      {"CREATE EVENT e ON SCHEDULE EVERY DAY DO SELECT 1", "expected a schedule after ON SCHEDULE"},
      {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY SELECT 1", "expected DO before the event body"},
      {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY ON COMPLETION KEEP DO SELECT 1",
       "expected PRESERVE after ON COMPLETION"},
      {"CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO", "expected event body"},
      {"ALTER EVENT e RENAME e2", "expected TO after RENAME"},
      {"ALTER EVENT e FOO", "unexpected FOO near 'FOO'"},
      {"CALL p(1,", "expected expression"},
      {"CALL p(1 2)", "expected , or ) in argument list"},
      {"CALL select()", "expected procedure name, got SELECT"},
      {"CALL", "expected procedure name, got "},
      {"ALTER PROCEDURE p DETERMINISTIC", "unexpected DETERMINISTIC near 'DETERMINISTIC'"},
  };
  for (const auto& [sql, message] : cases) {
    SCOPED_TRACE(sql);
    // The comparison is on the whole string. In "near 'SELECT 2'" the quoted part starts at the
    // first token that does not fit, which also checks where the parser stopped.
    EXPECT_EQ(ErrorOf(sql), message);
  }
}

}  // namespace
}  // namespace brenvik::sql::parser
