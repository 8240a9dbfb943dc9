// The built-in function table and the stored-function hook.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "expr/expr_test_util.h"
#include "types/digest.h"

namespace brenvik::sql::expr {
namespace {

using testing::EvalNoRow;

// Evaluates constant SQL expressions given as text and compares the shown result, type prefix
// included, with a wanted string. Each table goes through ExpectAll, which parses and evaluates
// its rows under one EvalContext. Tests whose results depend on the session fill that context
// first, then change it between tables to show that the result follows. The stored-function test
// also compiles an expression once and evaluates it under changing contexts.
struct Case {
  const char* expr;
  // A std::string because some wanted values are built at run time by Md5Of.
  std::string want;
};

// EXPECT_EQ lets the remaining rows run after a mismatch, and the trace names the expression that
// failed.
void ExpectAll(const std::vector<Case>& cases, const EvalContext& ctx = {}) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(EvalNoRow(c.expr, ctx), c.want);
  }
}

// Takes the exact text that the evaluator should feed to the digest for a non-text argument. The
// dereference relies on Md5 yielding a value for the texts used here.
std::string Md5Of(const char* s) { return "str:" + *types::Md5(s); }

// Arguments are hashed as their display text, so 3.0 keeps its zero and 7 / 2 is hashed as
// "3.5000". MD5 ignores a second argument and gives NULL for none, while an argument that fails to
// evaluate passes its error on.
TEST(FunctionsTest, DigestsAndBase64) {
  ExpectAll({
      {"MD5('abc')", "str:900150983cd24fb0d6963f7d28e17f72"},
      {"md5('abc')", "str:900150983cd24fb0d6963f7d28e17f72"},
      {"SHA1('abc')", "str:a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"MD5(1.5)", Md5Of("1.5")},
      {"MD5(3.0)", Md5Of("3.0")},
      {"MD5(1e20)", Md5Of("1e+20")},
      {"MD5(TRUE)", Md5Of("1")},
      {"MD5(7 / 2)", Md5Of("3.5000")},
      {"MD5('a', 'ignored')", "str:0cc175b9c0f1b6a831c399e269772661"},
      {"MD5()", "NULL"},
      {"MD5(NULL)", "NULL"},
      {"SHA1(NULL)", "NULL"},
      {"BASE64('foobar')", "str:Zm9vYmFy"},
      {"BASE64(NULL)", "NULL"},
      {"FROM_BASE64('Zm9vYmFy')", "str:foobar"},
      {"FROM_BASE64(BASE64('x y'))", "str:x y"},
      {"FROM_BASE64('not base64!')", "NULL"},
      {"FROM_BASE64(NULL)", "NULL"},
      {"MD5(1 / 0)", "error division by zero: division by zero"},
  });
}

// Letter case in the encrypted text does not matter, so it still decrypts after UPPER. A wrong
// key, malformed input, a NULL argument or a missing key argument gives NULL, not an error. In the
// last row 12.5 and 5 are used as text; decryption returns "12.5", which the addition turns into
// the float 13.5.
TEST(FunctionsTest, Ciphers) {
  EvalContext ctx;
  ctx.default_cipher_key = "quill_morph";
  ExpectAll(
      {
          {"AES_DECRYPT(AES_ENCRYPT('abc', 'k'), 'k')", "str:abc"},
          {"AES_DECRYPT(UPPER(AES_ENCRYPT('abc', 'k')), 'k')", "str:abc"},
          {"AES_DECRYPT(AES_ENCRYPT('abc', 'k'), 'wrong')", "NULL"},
          {"AES_DECRYPT('xyz', 'k')", "NULL"},
          {"AES_DECRYPT('', 'k')", "NULL"},
          {"AES_ENCRYPT('a', NULL)", "NULL"},
          {"AES_ENCRYPT(NULL, 'k')", "NULL"},
          {"AES_ENCRYPT('a')", "NULL"},
          {"AES_DECRYPT(AES_ENCRYPT('abc', ''), '')", "str:abc"},
          {"AES_ENCRYPT('abc', '') = AES_ENCRYPT('abc', 'quill_morph')", "bool:1"},
          {"AES_DECRYPT(AES_ENCRYPT('abc', ''), 'quill_morph')", "str:abc"},
          {"AES_ENCRYPT('abc', 'k') = AES_ENCRYPT('abc', 'k2')", "bool:0"},
          {"AES_DECRYPT(AES_ENCRYPT(12.5, 5), 5) + 1", "float:13.5"},
      },
      ctx);
  ctx.default_cipher_key.clear();
  ExpectAll({{"AES_ENCRYPT('abc', '')", "NULL"}, {"AES_DECRYPT('00', '')", "NULL"}}, ctx);
}

// Case mapping covers letters beyond ASCII but leaves ß alone, and a byte that is not valid UTF-8
// is copied through. That literal is split after \xff because the following "a" would otherwise be
// read as another hex digit. CONCAT joins display texts: 1.5, 1, 2, 1e+15 and x give
// "1.5121e+15x".
TEST(FunctionsTest, CaseAndConcatenation) {
  ExpectAll({
      {"UPPER('abc')", "str:ABC"},
      {"upper('MiXeD 1')", "str:MIXED 1"},
      {"LOWER('ÀÉÎ Ω')", "str:àéî ω"},
      {"UPPER('àéî ω ж')", "str:ÀÉÎ Ω Ж"},
      {"UPPER('straße')", "str:STRAßE"},
      {"UPPER('\xff"
       "a')",
       "str:\xff"
       "A"},
      {"UPPER(1.5)", "str:1.5"},
      {"LOWER(NULL)", "NULL"},
      {"UPPER()", "error wrong function arguments: UPPER expects 1 argument"},
      {"lower('a', 'b')", "error wrong function arguments: LOWER expects 1 argument"},
      {"CONCAT('a', NULL, 'b')", "NULL"},
      {"CONCAT()", "str:"},
      {"CONCAT(NULL)", "NULL"},
      {"CONCAT(1.5, TRUE, 2, 1e15, 'x')", "str:1.5121e+15x"},
      {"CONCAT(1 = 1, 1 = 2)", "str:10"},
  });
}

// The id's type follows its size: 42 shows as int, while 18446744073709551615 is beyond the signed
// 64-bit range and shows as uint.
TEST(FunctionsTest, SessionFunctions) {
  EvalContext ctx;
  ctx.database = "shop";
  ctx.user = "root";
  ctx.host = "localhost";
  ctx.last_insert_id = 42;
  ExpectAll(
      {
          {"DATABASE()", "str:shop"},
          {"SCHEMA()", "str:shop"},
          {"VERSION()", "str:5.7.0-brenvik"},
          {"USER()", "str:root@localhost"},
          {"CURRENT_USER()", "str:root@localhost"},
          {"SESSION_USER()", "str:root@localhost"},
          {"SYSTEM_USER()", "str:root@localhost"},
          {"LAST_INSERT_ID()", "int:42"},
          {"LAST_INSERT_ID() + 1", "int:43"},
          {"LAST_INSERT_ID(5)", "error not supported yet: LAST_INSERT_ID with an argument"},
      },
      ctx);
  // With no database selected, DATABASE() gives NULL, not an empty text.
  ctx.database.clear();
  ctx.last_insert_id = 18446744073709551615u;
  ExpectAll({{"DATABASE()", "NULL"}, {"LAST_INSERT_ID()", "uint:18446744073709551615"}}, ctx);
}

TEST(FunctionsTest, ClockFunctions) {
  // Pins the zone before any clock function runs, so the wanted texts do not depend on the
  // machine's own setting.
  setenv("TZ", "UTC", 1);
  tzset();
  EvalContext ctx;
  // 2024-03-05 06:07:08 UTC.
  ctx.now = platform::WallTime(std::chrono::seconds(1709618828));
  // The comparison with '2024-01-01' works on plain text because the fields are zero-padded and
  // run from year to second; here the month decides, "03" against "01".
  ExpectAll(
      {
          {"NOW()", "str:2024-03-05 06:07:08"},
          {"CURRENT_TIMESTAMP()", "str:2024-03-05 06:07:08"},
          {"CURRENT_TIMESTAMP", "str:2024-03-05 06:07:08"},
          {"LOCALTIMESTAMP", "str:2024-03-05 06:07:08"},
          {"LOCALTIME()", "str:2024-03-05 06:07:08"},
          {"CURDATE()", "str:2024-03-05"},
          {"CURRENT_DATE", "str:2024-03-05"},
          {"CURTIME()", "str:06:07:08"},
          {"CURRENT_TIME", "str:06:07:08"},
          {"NOW() > '2024-01-01'", "bool:1"},
      },
      ctx);
  // No instant is set for this call, so just the shape of the text can be checked.
  std::string now = EvalNoRow("NOW()");
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(str:\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << now;
}

// count(x) reports the grouping error although no column x exists, so the refusal must win over
// the unknown-column error.
TEST(FunctionsTest, AggregatesAreRefusedOutsideGrouping) {
  ExpectAll({
      {"COUNT(*)", "error invalid group function: Invalid use of group function"},
      {"count(x)", "error invalid group function: Invalid use of group function"},
      {"SUM(1) + 1", "error invalid group function: Invalid use of group function"},
      {"1 = AVG(2)", "error invalid group function: Invalid use of group function"},
      {"MIN(1)", "error invalid group function: Invalid use of group function"},
      {"MAX(1)", "error invalid group function: Invalid use of group function"},
      {"GROUP_CONCAT('a')", "error invalid group function: Invalid use of group function"},
  });
}

// A routine registry with one function per database.
class FakeStoredFunctions : public StoredFunctions {
 public:
  // Names match exactly, within their database. "md5" is listed to clash with the built-in, and
  // "elsewhere" exists in a database that the test does not select.
  bool Exists(std::string_view db, std::string_view name) const override {
    return (db == "app" && (name == "twice" || name == "md5" || name == "fails")) ||
           (db == "other" && name == "elsewhere");
  }
  common::Result<Value> Call(std::string_view, std::string_view name,
                             std::span<const Value> args) override {
    // Counted before the outcome is decided, so failing calls are part of the total.
    ++calls;
    if (name == "fails") return common::Error(common::ErrorKind::kExecute, "routine failed");
    // The emptiness test must come first, since args[0] is read right after it. Answering with a
    // text shows the test which type arrived.
    if (args.empty() || args[0].type() != ValueType::kInt) return Value::String("no int");
    return Value::Int(args[0].int_value() * 2);
  }
  int calls = 0;
};

TEST(FunctionsTest, StoredFunctions) {
  FakeStoredFunctions fns;
  EvalContext ctx;
  ctx.database = "app";
  // The context holds just a pointer, so the registry has to outlive the evaluations that use it.
  ctx.stored_functions = &fns;
  ExpectAll(
      {
          {"twice(21)", "int:42"},
          {"twice('x')", "str:no int"},
          {"twice(twice(2)) + 1", "int:9"},
          {"md5('abc')", "str:900150983cd24fb0d6963f7d28e17f72"},
          {"fails(1)", "error execute: routine failed"},
          {"elsewhere()", "error unknown function: FUNCTION elsewhere does not exist"},
          {"nosuch(1)", "error unknown function: FUNCTION nosuch does not exist"},
      },
      ctx);
  // One call each for twice(21), twice('x') and fails(1), and two for the nested twice. The
  // built-in md5 wins over the registered one, and the two unknown names are refused without a
  // call.
  EXPECT_EQ(fns.calls, 5);
  // Without a current database the lookup fails even though the registry is still set; the next
  // line drops the registry as well.
  ctx.database.clear();
  ExpectAll({{"twice(1)", "error unknown function: FUNCTION twice does not exist"}}, ctx);
  ExpectAll({{"twice(1)", "error unknown function: FUNCTION twice does not exist"}});

  // Compiled without a session, the name is checked when evaluated.
  Scope none;
  testing::Parsed p("twice(4)");
  auto compiled = CompileExpr(*p.get(), none);
  ASSERT_TRUE(compiled.has_value());
  // The compiled expression takes the database and registry from the context passed to Eval, so
  // one object gives 8 here and an unknown-function error once the registry is removed.
  ctx.database = "app";
  EXPECT_EQ(testing::Show(compiled->Eval(RowView(), ctx)), "int:8");
  ctx.stored_functions = nullptr;
  EXPECT_EQ(testing::Show(compiled->Eval(RowView(), ctx)),
            "error unknown function: FUNCTION twice does not exist");
}

}  // namespace
}  // namespace brenvik::sql::expr
